#include "foundation/port/http_client.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <type_traits>

namespace nlx {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait between two looks at the stop condition.
constexpr int kPollStepMillis = 50;

void initialiseLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  HttpReply reply;
  size_t maxBodyBytes = 0;
  bool bodyTooLong = false;
  bool requestStarted = false;
  Clock::time_point startedAt;
  char errorText[CURL_ERROR_SIZE] = "";
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (transfer->maxBodyBytes != 0 && length > transfer->maxBodyBytes - transfer->reply.body.size()) {
    // Taking less than was given makes libcurl abandon the transfer.
    transfer->bodyTooLong = true;
    return 0;
  }
  transfer->reply.body.append(data, length);
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    transfer->reply.statusLine = line;
    // A body seen so far belonged to an interim answer.
    transfer->reply.body.clear();
  }
  return size * count;
}

// Called once the connection is made or reused, just before the request is
// sent: from here on a failure belongs to the exchange.
int onRequestStart(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->requestStarted = true;
  transfer->startedAt = Clock::now();
  return CURL_PREREQFUNC_OK;
}

static_assert(std::is_same_v<curl_socket_t, int>, "sockets are file descriptors");

// libcurl opens and closes every socket of a client through these two, so
// that the client knows which ones it holds open between requests.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket != CURL_SOCKET_BAD) static_cast<std::vector<int>*>(user)->push_back(socket);
  return socket;
}

int onCloseSocket(void* user, curl_socket_t socket) {
  auto* sockets = static_cast<std::vector<int>*>(user);
  sockets->erase(std::remove(sockets->begin(), sockets->end(), socket), sockets->end());
  return ::close(socket);
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) throw VendorError("curl_slist_append: out of memory");
    list = grown;
  }
};

}  // namespace

HttpClient::HttpClient() {
  initialiseLibraryOnce();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (multi_ == nullptr || easy_ == nullptr) {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    throw VendorError("libcurl: cannot create a handle");
  }
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, &sockets_);
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, &sockets_);
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

bool HttpClient::keptConnectionIsUnclean() {
  if (sockets_.empty()) return false;
  std::vector<pollfd> descriptors;
  for (const int socket : sockets_) descriptors.push_back({socket, POLLIN, 0});
  return ::poll(descriptors.data(), descriptors.size(), 0) != 0;
}

HttpReply HttpClient::post(const HttpRequest& request, uint32_t timeoutMs, const std::function<bool()>& stop) {
  if (keptConnectionIsUnclean()) {
    // The kept connections live in the multi handle: a new one, without
    // them, makes this request open a fresh connection.
    CURLM* fresh = curl_multi_init();
    if (fresh == nullptr) throw HttpConnectError("libcurl: cannot create a handle");
    curl_multi_cleanup(multi_);
    multi_ = fresh;
    // Every connection went with the old handle.
    sockets_.clear();
  }
  CURL* easy = easy_;
  CURLM* multi = multi_;
  Transfer transfer;
  transfer.maxBodyBytes = request.maxReplyBodyBytes;
  HeaderList headers;
  for (const std::string& line : request.headers) headers.add(line);
  // An empty value removes the header that libcurl would add for larger bodies.
  headers.add("Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   request.versionMinor == 0 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onRequestStart);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
  // With a limit set, libcurl also refuses a Content-Length above it, or too
  // large to count; without one it reads such a reply up to the close and
  // passes whatever came as the whole body.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxReplyBodyBytes));

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw HttpConnectError("libcurl: cannot start the transfer");
  // Every way out detaches the handle; a transfer cut short closes its connection.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() {
      curl_multi_remove_handle(multi, easy);
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    }
  } detach{multi, easy};

  auto fail = [&](const std::string& text) -> HttpReply {
    if (transfer.requestStarted) throw HttpExchangeError(text);
    throw HttpConnectError(text);
  };

  CURLcode outcome = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode step = curl_multi_perform(multi, &running);
    if (step != CURLM_OK) return fail(curl_multi_strerror(step));
    int queued = 0;
    bool done = false;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        outcome = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (stop && stop()) throw OperationAbortedError("HTTP transfer abandoned: the run is stopping");
    int waitMillis = kPollStepMillis;
    if (timeoutMs != 0 && transfer.requestStarted) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transfer.startedAt).count();
      if (elapsed >= timeoutMs) {
        return fail("Operation timed out after " + std::to_string(timeoutMs) + " milliseconds waiting for the reply");
      }
      if (timeoutMs - elapsed < waitMillis) waitMillis = static_cast<int>(timeoutMs - elapsed);
    }
    if (curl_multi_poll(multi, nullptr, 0, waitMillis, nullptr) != CURLM_OK) return fail("curl_multi_poll failed");
  }
  if (transfer.bodyTooLong || outcome == CURLE_FILESIZE_EXCEEDED) {
    return fail("reply body longer than " + std::to_string(transfer.maxBodyBytes) + " bytes");
  }
  if (outcome != CURLE_OK) {
    return fail(transfer.errorText[0] != '\0' ? std::string(transfer.errorText) : curl_easy_strerror(outcome));
  }
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  transfer.reply.code = static_cast<int>(code);
  return std::move(transfer.reply);
}

}  // namespace nlx
