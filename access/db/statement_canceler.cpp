#include "access/db/statement_canceler.h"

namespace nlx {

NLXDBStatementCanceler::~NLXDBStatementCanceler() {
  // A destructor may not throw; the interface's cancel reports nothing.
  cancel();
}

void NLXDBStatementCanceler::cancel() {
  NLXDBStatementImp& body = statement_.body();
  if (body.hasResult() && body.isValid()) body.cancel();
}

}  // namespace nlx
