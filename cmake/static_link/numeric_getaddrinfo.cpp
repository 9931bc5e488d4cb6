// Address lookup for the fully static suite: numeric addresses only.
//
// Static glibc cannot load the name service, and its getaddrinfo would need the shared glibc
// at run time. The suite's only lookup is GoogleTest's --gtest_stream_result_to=HOST:PORT, so
// the static build links this in place of glibc's: HOST must be a numeric IPv4 or IPv6
// address and PORT a number; anything else fails with EAI_NONAME, which GoogleTest reports
// as a warning before it runs the scenarios without streaming.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// One result: the addrinfo and the address it points to, allocated together.
struct Result {
  addrinfo info;
  sockaddr_storage address;
};

bool parse_port(const char* service, std::uint16_t& port) {
  if (service == nullptr) {
    port = 0;
    return true;
  }
  const std::string_view text = service;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** out) noexcept {
  std::uint16_t port = 0;
  if (node == nullptr || !parse_port(service, port)) return EAI_NONAME;
  const int family = hints != nullptr ? hints->ai_family : AF_UNSPEC;
  auto* result = new (std::nothrow) Result{};
  if (result == nullptr) return EAI_MEMORY;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&result->address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result->address);
  if ((family == AF_UNSPEC || family == AF_INET) &&
      ::inet_pton(AF_INET, node, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    result->info.ai_family = AF_INET;
    result->info.ai_addrlen = sizeof(sockaddr_in);
  } else if ((family == AF_UNSPEC || family == AF_INET6) &&
             ::inet_pton(AF_INET6, node, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    result->info.ai_family = AF_INET6;
    result->info.ai_addrlen = sizeof(sockaddr_in6);
  } else {
    delete result;
    return EAI_NONAME;
  }
  result->info.ai_socktype = hints != nullptr ? hints->ai_socktype : 0;
  result->info.ai_protocol = hints != nullptr ? hints->ai_protocol : 0;
  result->info.ai_addr = reinterpret_cast<sockaddr*>(&result->address);
  *out = &result->info;
  return 0;
}

extern "C" void freeaddrinfo(addrinfo* info) noexcept {
  // Each result is one Result whose first member is the addrinfo.
  delete reinterpret_cast<Result*>(info);
}

extern "C" const char* gai_strerror(int error) noexcept {
  switch (error) {
    case EAI_NONAME:
      return "not a numeric address and port (this static build looks up no names)";
    case EAI_MEMORY:
      return "out of memory";
    default:
      return "unknown error";
  }
}
