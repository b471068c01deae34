#include "account/account_state.hpp"

namespace lumivane {

Result<BedrockTokenResponse> BedrockTokenResponse::from_json(const json& v) {
  RecordReader r(v, "struct BedrockTokenResponse");
  BedrockTokenResponse t;
  t.token = r.req<std::string>("token");
  t.region = r.req<std::string>("region");
  t.expiresInSeconds = r.req<std::uint32_t>("expiresInSeconds");
  t.expiresAt = r.req<std::string>("expiresAt");
  if (!r.ok()) return Err(r.error());
  return t;
}

ojson BedrockTokenResponse::to_json() const {
  ojson o = ojson::object();
  o["token"] = token;
  o["region"] = region;
  o["expiresInSeconds"] = expiresInSeconds;
  o["expiresAt"] = expiresAt;
  return o;
}

}  // namespace lumivane
