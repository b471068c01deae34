/*
 * Reads and writes the backend's Bedrock token reply. Reading needs all four members with their
 * types, and writing uses the same names.
 */
#include "account/account_state.hpp"

namespace lumivane {

Result<BedrockTokenResponse> BedrockTokenResponse::from_json(const json& v) {
  RecordReader r(v, "struct BedrockTokenResponse");
  BedrockTokenResponse t;
  // The first member that is missing or mistyped ends the read with its error.
  t.token = LV_TRY(r.req<std::string>("token"));
  t.region = LV_TRY(r.req<std::string>("region"));
  t.expiresInSeconds = LV_TRY(r.req<std::uint32_t>("expiresInSeconds"));
  t.expiresAt = LV_TRY(r.req<std::string>("expiresAt"));
  LV_TRY_VOID(r.finish());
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
