// A client library that lacks one entry point (the last the binding
// resolves), for the binding's load failure. Nothing here is ever called.


#define NLX_ENTRY(name) \
  extern "C" __attribute__((visibility("default"))) void name() {}

NLX_ENTRY(lqBackOut)
NLX_ENTRY(lqBegin)
NLX_ENTRY(lqClose)
NLX_ENTRY(lqCommit)
NLX_ENTRY(lqConnect)
NLX_ENTRY(lqConnectWithOptions)
NLX_ENTRY(lqDisconnect)
NLX_ENTRY(lqGet)
NLX_ENTRY(lqOpen)
NLX_ENTRY(lqPut)
NLX_ENTRY(lqBagAddInquiry)
NLX_ENTRY(lqBagAddInteger)
NLX_ENTRY(lqBagAddString)
NLX_ENTRY(lqBagCountItems)
NLX_ENTRY(lqBagCreate)
NLX_ENTRY(lqBagDelete)
NLX_ENTRY(lqBagExecute)
NLX_ENTRY(lqBagInquireBag)
NLX_ENTRY(lqBagInquireInteger)
NLX_ENTRY(lqBagInquireString)
