#pragma once
// A reply whose connection closes in the middle of the body: the status and headers arrive,
// the body announced by Content-Length never does.
#include <string>

#include "http_server.hpp"

namespace lumivane::testing {

inline Reply cut_off_reply(int status, std::string partial_body) {
  Reply r = Reply::json(status, std::move(partial_body));
  r.no_content_length = true;
  r.headers.emplace_back("Content-Length", std::to_string(r.body.size() + 1000));
  return r;
}

}  // namespace lumivane::testing
