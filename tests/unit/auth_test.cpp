// Sign-in with PKCE, token refresh, the sign-out address and ID-token decoding, against a
// loopback server standing in for the account service.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>

#include "account/account_state.hpp"
#include "account/auth.hpp"
#include "captured_log.hpp"
#include "cut_off_reply.hpp"
#include "http_server.hpp"
#include "scoped_env.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::HttpTestServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::TestApp;

// Returns true only for the URL-safe base64 alphabet. The characters '=', '+' and '/' and any
// whitespace make it false, so padding or the standard alphabet would be caught.
bool all_base64url(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

// Encodes the bytes of the text as they are, to build payloads for hand-made tokens.
std::string b64(const std::string& text) {
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// ---------------------------------------------------------------- PKCE

TEST(Pkce, PublishedExampleVector) {
  // The worked example of the PKCE standard: 32 octets, their verifier and S256 challenge.
  const std::array<std::uint8_t, 32> bytes{116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                           125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                           191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // Deriving the pair from fixed bytes is deterministic, so the verifier encoding and the
  // challenge hashing can be checked against known answers without any randomness.
  PkcePair p = pkce_pair_from_bytes(bytes);
  EXPECT_EQ(p.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(p.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_STREQ(PkcePair::kMethod, "S256");
}

TEST(Pkce, FreshPairsAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    PkcePair p = generate_pkce_pair();
    // 32 random bytes are 256 bits. At 6 bits per character that is 42 full characters plus one
    // partial one, so 43 characters with no padding. The challenge is a 32-byte SHA-256 digest
    // encoded the same way, so it is also 43.
    ASSERT_EQ(p.verifier.size(), 43u);
    ASSERT_EQ(p.challenge.size(), 43u);
    ASSERT_TRUE(all_base64url(p.verifier)) << p.verifier;
    ASSERT_TRUE(all_base64url(p.challenge)) << p.challenge;
    // The challenge must be recomputable from the verifier alone, since the account service
    // recomputes it when the code is redeemed.
    ASSERT_EQ(p.challenge, pkce_challenge(p.verifier));
    seen.insert(p.verifier);
  }
  // All 200 draws must differ, with no repeats.
  EXPECT_EQ(seen.size(), 200u);
}

// ---------------------------------------------------------------- addresses

TEST(AuthAddresses, AuthorizationAndSignOutAddressesAreExact) {
  struct Case {
    std::string domain, client_id, authorize, logout;
  } cases[] = {
      {"https://auth.example.test", "abc123",
       "https://auth.example.test/oauth2/authorize?client_id=abc123&response_type=code&scope=email+openid+profile"
       "&redirect_uri=lumivane%3A%2F%2Fauth%2Fcallback&code_challenge=CH&code_challenge_method=S256",
       "https://auth.example.test/logout?client_id=abc123&logout_uri=lumivane%3A%2F%2Fauth%2Flogout"},
      // Nothing is normalised: a trailing slash gives two in a row.
      {"https://auth.example.test/", "abc123",
       "https://auth.example.test//oauth2/authorize?client_id=abc123&response_type=code&scope=email+openid+profile"
       "&redirect_uri=lumivane%3A%2F%2Fauth%2Fcallback&code_challenge=CH&code_challenge_method=S256",
       "https://auth.example.test//logout?client_id=abc123&logout_uri=lumivane%3A%2F%2Fauth%2Flogout"},
  };
  // The pool name and the region take no part in either address.
  for (const auto& c : cases) {
    AuthConfig config{"pool", c.client_id, c.domain, "us-east-1"};
    // In the expected text, the spaces in scope become '+', and the redirect address has ':' and
    // '/' percent-encoded. The challenge is inserted exactly as passed.
    EXPECT_EQ(authorization_address(config, "CH"), c.authorize);
    EXPECT_EQ(logout_address(config), c.logout);
  }
}

TEST(AuthAddresses, StartLoginKeepsTheVerifierOfTheAnsweredChallenge) {
  ScopedEnv domain("COGNITO_DOMAIN", "https://auth.example.test");
  ScopedEnv client("COGNITO_CLIENT_ID", "client9");
  TestApp app;
  CapturedLog log;
  auto url = app.invoke("start_login");
  ASSERT_TRUE(url.ok()) << url.error();
  const std::string address = url->get<std::string>();
  const std::string prefix =
      "https://auth.example.test/oauth2/authorize?client_id=client9&response_type=code&scope=email+openid+profile"
      "&redirect_uri=lumivane%3A%2F%2Fauth%2Fcallback&code_challenge=";
  const std::string suffix = "&code_challenge_method=S256";
  ASSERT_EQ(address.substr(0, prefix.size()), prefix);
  ASSERT_EQ(address.substr(address.size() - suffix.size()), suffix);
  // The challenge is whatever lies between the fixed prefix and suffix.
  const std::string challenge = address.substr(prefix.size(), address.size() - prefix.size() - suffix.size());

  // The verifier is kept in AuthState and guarded by its mutex, so the check holds that lock while
  // reading it.
  auto& state = app.state<AuthState>();
  std::lock_guard l(state.mu);
  ASSERT_TRUE(state.pkce_verifier.has_value());
  EXPECT_EQ(pkce_challenge(*state.pkce_verifier), challenge);
  EXPECT_EQ(log.matching("Generated authorization URL for login").size(), 1u);
  EXPECT_FALSE(log.contains(challenge));  // the address itself is not logged
}

TEST(AuthAddresses, LogoutAnswersTheAddressAndKeepsAPendingSignIn) {
  ScopedEnv domain("COGNITO_DOMAIN", "https://auth.example.test");
  ScopedEnv client("COGNITO_CLIENT_ID", "client9");
  TestApp app;
  ASSERT_TRUE(app.invoke("start_login").ok());
  std::string pending = *app.state<AuthState>().pkce_verifier;
  auto url = app.invoke("logout");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->get<std::string>(),
            "https://auth.example.test/logout?client_id=client9&logout_uri=lumivane%3A%2F%2Fauth%2Flogout");
  // Logout only builds an address. A sign-in started earlier can still be completed afterwards.
  EXPECT_EQ(app.state<AuthState>().pkce_verifier, pending);
}

// ---------------------------------------------------------------- ID token

TEST(IdToken, DecodingTable) {
  const std::string sig = "sig";
  // The header and signature parts are never inspected, so fixed filler is enough.
  auto tok = [&](const std::string& payload_json) { return "h." + b64(payload_json) + "." + sig; };
  struct Case {
    std::string token;
    std::string expect;  // the AuthUser as compact JSON, or "ERR:" and the error's start
  } cases[] = {
      {tok(R"({"sub":"u1","email":"a@b.c","given_name":"Ada","family_name":"Lovelace"})"),
       R"({"id":"u1","email":"a@b.c","name":"Ada Lovelace"})"},
      {tok(R"({"sub":"u1","given_name":"","family_name":"Lovelace"})"), R"({"id":"u1","email":"","name":" Lovelace"})"},
      {tok(R"({"sub":"u1","given_name":" Ada ","family_name":"L"})"), R"({"id":"u1","email":"","name":" Ada  L"})"},
      {tok(R"({"sub":"u1","given_name":"Ada","name":"X"})"), R"({"id":"u1","email":"","name":"Ada"})"},
      {tok(R"({"sub":"u1","family_name":"Lovelace","name":"X"})"), R"({"id":"u1","email":"","name":"Lovelace"})"},
      {tok(R"({"sub":"u1","given_name":7,"name":"Full Name"})"), R"({"id":"u1","email":"","name":"Full Name"})"},
      {tok(R"({"sub":"u1","given_name":null,"family_name":["x"],"name":5})"), R"({"id":"u1","email":"","name":null})"},
      {tok(R"({"sub":"u1","email":42})"), R"({"id":"u1","email":"","name":null})"},
      {tok(R"({"sub":"","email":"e"})"), R"({"id":"","email":"e","name":null})"},
      // Neither the signature nor the expiry is looked at.
      {"!!." + b64(R"({"sub":"u2","exp":1})") + ".%%%", R"({"id":"u2","email":"","name":null})"},
      {"." + b64(R"({"sub":"u3"})") + ".", R"({"id":"u3","email":"","name":null})"},
      // Malformed tokens.
      {"", "ERR:Invalid JWT format: expected 3 parts, got 1"},
      {"abc", "ERR:Invalid JWT format: expected 3 parts, got 1"},
      {"a.b", "ERR:Invalid JWT format: expected 3 parts, got 2"},
      {"a.b.c.d", "ERR:Invalid JWT format: expected 3 parts, got 4"},
      {"a..c", "ERR:Failed to parse JSON payload: "},
      {"a." + b64(R"({"sub":"u1"})") + "==.c", "ERR:Failed to decode base64 payload: "},
      {"a.eyJzdWIiOiJ1MSJ9=.c", "ERR:Failed to decode base64 payload: "},
      {"a.eyJzdWIi+iJ1MSJ9.c", "ERR:Failed to decode base64 payload: "},
      {"a.eyJzdWIi/iJ1MSJ9.c", "ERR:Failed to decode base64 payload: "},
      {"a.eyJzd.c", "ERR:Failed to decode base64 payload: "},  // one character left over
      {"a.QR.c", "ERR:Failed to decode base64 payload: "},     // stray low bits
      {"a.QQ.c", "ERR:Failed to parse JSON payload: "},        // "A": clean bits, not JSON
      {tok(R"(["sub","u1"])"), "ERR:Missing 'sub' claim"},
      {tok(R"("u1")"), "ERR:Missing 'sub' claim"},
      {tok(R"({"sub":12})"), "ERR:Missing 'sub' claim"},
      {tok(R"({"email":"a@b.c"})"), "ERR:Missing 'sub' claim"},
      // Which of two "sub" claims would count is not for us to guess.
      {tok(R"({"sub":"a","email":"e","sub":"b"})"), "ERR:Failed to parse JSON payload: "},
  };
  for (const auto& c : cases) {
    // Splitting counts every dot, so an empty token is one part. In "a..c" the empty payload
    // decodes to no bytes and then fails as JSON.
    auto r = decode_id_token(c.token);
    // An expectation starting with "ERR:" checks only that the error begins with the text after
    // the tag, because the reader's description that follows can vary.
    if (c.expect.rfind("ERR:", 0) == 0) {
      const std::string want = c.expect.substr(4);
      ASSERT_FALSE(r.ok()) << c.token;
      EXPECT_EQ(r.error().substr(0, want.size()), want) << c.token << " -> " << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << c.token << " -> " << r.error();
      // The name rules, as the table shows them. Given and family names are joined with one space
      // when both are strings, even empty or padded ones. Either one is used alone when only it is
      // a string. Otherwise the name claim is used if it is a string, else null. A non-string
      // email reads as empty. sub must be a string inside a JSON object, though an empty one
      // passes.
      EXPECT_EQ(dump_json(r->to_json()), c.expect) << c.token;
    }
  }
}

TEST(IdToken, StrictDecoderRefusesWhatALenientOneWouldAccept) {
  EXPECT_EQ(*base64url_decode("QQ"), "A");
  EXPECT_EQ(*base64url_decode(""), "");
  // Padding, a lone character, a space, a newline, the standard alphabet's '+' and '/', and dots
  // are all refused. A lone character holds 6 bits, fewer than one byte, so it can never be valid.
  // The same holds for the fifth character in "eyJzd".
  for (const char* bad : {"QQ==", "QR", "Q", "Q Q", "QQ\n", "Q+Q/", "QQ.."}) {
    auto r = base64url_decode(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  // The description names a position, never the text (a token is a credential).
  auto r = base64url_decode("secretsecret$");
  ASSERT_FALSE(r.ok());
  // Only the absence of the text is checked, not how the position is worded.
  EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
}

TEST(IdToken, CommandAnswersUserOrNullWithItsLogLine) {
  TestApp app;
  CapturedLog log;
  // The decoded user is answered, and its email is logged on the success line.
  auto ok = app.invoke("decode_user_from_token", {{"idToken", "h." + b64(R"({"sub":"u1","email":"a@b.c"})") + ".s"}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(dump_json(*ok), R"({"id":"u1","email":"a@b.c","name":null})");
  EXPECT_EQ(log.matching("[lumivane_lib::auth][INFO] Successfully decoded ID token for user: a@b.c").size(), 1u);

  // A token that fails to decode is not a command error. The answer is null, and the reason goes
  // to the error log.
  auto bad = app.invoke("decode_user_from_token", {{"idToken", "only.one"}});
  ASSERT_TRUE(bad.ok()) << bad.error();
  EXPECT_TRUE(bad->is_null());
  EXPECT_EQ(log.matching("[lumivane_lib::auth][ERROR] Failed to decode ID token: Invalid JWT format: expected 3 "
                         "parts, got 2")
                .size(),
            1u);

  // A missing idToken is refused by the dispatcher with the same argument-error wording as the
  // other commands.
  auto missing = app.invoke("decode_user_from_token", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `idToken` for command `decode_user_from_token`: command decode_user_from_token missing "
            "required key idToken");
}

// ---------------------------------------------------------------- code exchange and refresh

// The account service on loopback; the commands find it through the configuration.
class SignIn : public ::testing::Test {
 protected:
  // Members are built in declaration order. So server.url() is ready when domain is set, and both
  // variables are in place before app is constructed.
  HttpTestServer server;
  ScopedEnv domain{"COGNITO_DOMAIN", server.url()};
  ScopedEnv client{"COGNITO_CLIENT_ID", "client9"};
  TestApp app;

  // Returns an empty string when no sign-in is pending, so callers can compare it without
  // unwrapping.
  std::string pending_verifier() {
    auto& s = app.state<AuthState>();
    std::lock_guard l(s.mu);
    return s.pkce_verifier.value_or("");
  }
  bool verifier_pending() {
    auto& s = app.state<AuthState>();
    std::lock_guard l(s.mu);
    return s.pkce_verifier.has_value();
  }
};

// A complete token reply. token_type is read but is not part of the answer, as the expected JSON
// shows.
constexpr const char* kFullReply =
    R"({"access_token":"AT-1","token_type":"Bearer","expires_in":300,"refresh_token":"RT-1","id_token":"IT-1"})";

TEST_F(SignIn, CallbackRedeemsTheCodeOnceWithTheVerifierOfTheAddress) {
  server.reply("POST", "/oauth2/token", Reply::json(200, kFullReply));
  auto address = app.invoke("start_login");
  ASSERT_TRUE(address.ok());
  const std::string url = address->get<std::string>();
  const std::string verifier = pending_verifier();

  // The code travels as given: not trimmed, not decoded.
  auto tokens = app.invoke("handle_auth_callback", {{"code", " c+d/=\xC3\xA9&x~*"}});
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(dump_json(*tokens), R"({"access_token":"AT-1","refresh_token":"RT-1","id_token":"IT-1","expires_in":300})");

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/oauth2/token");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // No Authorization header is sent. The client identifies itself only through the client_id form
  // field.
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  // The space goes out as '+'. The characters '+', '/', '=', '&' and '~' go out as percent codes,
  // the two high bytes as %C3%A9, and '*' unchanged. The verifier is appended raw at the end.
  EXPECT_EQ(sent[0].body,
            "grant_type=authorization_code&client_id=client9&code=+c%2Bd%2F%3D%C3%A9%26x%7E*"
            "&redirect_uri=lumivane%3A%2F%2Fauth%2Fcallback&code_verifier=" +
                verifier);
  // This ties the verifier in the request to the challenge in the address, which is how the
  // service pairs the two.
  EXPECT_NE(url.find("&code_challenge=" + pkce_challenge(verifier) + "&"), std::string::npos);

  // The verifier was used up: the same code delivered again is refused without a request.
  EXPECT_FALSE(verifier_pending());
  auto again = app.invoke("handle_auth_callback", {{"code", "c"}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "PKCE verifier not found. Please restart the login flow.");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SignIn, CallbackWithoutPendingSignInSendsNothing) {
  CapturedLog log;
  auto r = app.invoke("handle_auth_callback", {{"code", "abc"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PKCE verifier not found. Please restart the login flow.");
  EXPECT_TRUE(server.requests().empty());
  // The call is refused before any log line is written.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SignIn, TwoCallbacksAtOnceRedeemTheCodeOnce) {
  server.reply("POST", "/oauth2/token", Reply::json(200, kFullReply));
  ASSERT_TRUE(app.invoke("start_login").ok());
  std::optional<Result<ojson>> a, b;
  // Two threads race for the same pending verifier, and only one of them may take it.
  std::thread ta([&] { a.emplace(app.invoke("handle_auth_callback", {{"code", "same"}})); });
  std::thread tb([&] { b.emplace(app.invoke("handle_auth_callback", {{"code", "same"}})); });
  ta.join();
  tb.join();
  // Exactly one call succeeds, never both and never neither, and only one request reaches the
  // server.
  ASSERT_NE(a->ok(), b->ok());
  const auto& refused = a->ok() ? *b : *a;
  EXPECT_EQ(refused.error(), "PKCE verifier not found. Please restart the login flow.");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SignIn, OnlyTheLatestSignInCanBeCompleted) {
  server.reply("POST", "/oauth2/token", Reply::json(200, kFullReply));
  ASSERT_TRUE(app.invoke("start_login").ok());
  const std::string first = pending_verifier();
  // A second start_login overwrites the pending verifier rather than keeping both.
  ASSERT_TRUE(app.invoke("start_login").ok());
  const std::string second = pending_verifier();
  ASSERT_NE(first, second);
  ASSERT_TRUE(app.invoke("handle_auth_callback", {{"code", "c"}}).ok());
  // The exchange uses the newer verifier, so the first address can no longer be completed.
  EXPECT_EQ(server.requests().at(0).form()["code_verifier"], second);
}

TEST_F(SignIn, TokenReplyTable) {
  struct Case {
    int status;
    std::string body;
    std::string expect;  // AuthTokens JSON, or the error text ("..." at the end: its start)
  } cases[] = {
      {200, kFullReply, R"({"access_token":"AT-1","refresh_token":"RT-1","id_token":"IT-1","expires_in":300})"},
      {200, R"({"access_token":"A","token_type":"Bearer"})",
       R"({"access_token":"A","refresh_token":null,"id_token":null,"expires_in":3600})"},
      {200, R"({"access_token":"A","token_type":"x","expires_in":0,"refresh_token":null,"id_token":"I","other":[1]})",
       R"({"access_token":"A","refresh_token":null,"id_token":"I","expires_in":0})"},
      {201, R"({"expires_in":18446744073709551615,"token_type":"x","access_token":"A"})",
       R"({"access_token":"A","refresh_token":null,"id_token":null,"expires_in":18446744073709551615})"},
      {200, R"(["A","Bearer",7,null,"I"])",
       R"({"access_token":"A","refresh_token":null,"id_token":"I","expires_in":7})"},
      {200, R"({"access_token":"A"})", "Failed to parse token response: ..."},
      {200, R"({"access_token":"A","token_type":"x","expires_in":-1})", "Failed to parse token response: ..."},
      {200, R"({"access_token":"A","token_type":"x","expires_in":1.5})", "Failed to parse token response: ..."},
      {200, R"({"access_token":"A","token_type":"x","expires_in":18446744073709551616})",
       "Failed to parse token response: ..."},
      {200, R"({"access_token":5,"token_type":"x"})", "Failed to parse token response: ..."},
      {200, R"({"access_token":"A","access_token":"B","token_type":"x"})", "Failed to parse token response: ..."},
      {200, R"(["A","Bearer",7,null])", "Failed to parse token response: ..."},
      {200, "not json", "Failed to parse token response: ..."},
      {400, "", "Token exchange failed: "},
      {400, R"({"error":"invalid_grant"})", R"(Token exchange failed: {"error":"invalid_grant"})"},
      {500, "bad \xFF byte", "Token exchange failed: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    server.reply("POST", "/oauth2/token", Reply::json(c.status, c.body));
    // Each case starts a new sign-in, because every callback uses up the verifier whatever its
    // outcome.
    ASSERT_TRUE(app.invoke("start_login").ok());
    auto r = app.invoke("handle_auth_callback", {{"code", "c"}});
    EXPECT_FALSE(verifier_pending()) << c.body;  // consumed whatever the outcome
    // A trailing "..." marks an expected prefix that must be followed by the reader's own
    // description. Otherwise the text must match exactly.
    const bool prefix = c.expect.size() > 3 && c.expect.substr(c.expect.size() - 3) == "...";
    const std::string want = prefix ? c.expect.substr(0, c.expect.size() - 3) : c.expect;
    if (c.expect.rfind("{", 0) == 0) {
      ASSERT_TRUE(r.ok()) << c.body << " -> " << r.error();
      // Success statuses such as 200 and 201 parse the body. access_token and token_type are
      // required, extra fields are ignored, and expires_in defaults to 3600 when absent. A
      // five-element array fills the fields by position.
      EXPECT_EQ(dump_json(*r), c.expect) << c.body;
    } else if (prefix) {
      ASSERT_FALSE(r.ok()) << c.body;
      // Refused bodies include a negative, fractional or string-typed field, a duplicate key, a
      // four-element array and text that is not JSON. An expires_in one integer above the largest
      // accepted value is also refused.
      EXPECT_EQ(r.error().rfind(want, 0), 0u) << c.body << " -> " << r.error();
      EXPECT_GT(r.error().size(), want.size()) << "the reader's description follows";
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      // An error status answers its body after a fixed prefix; an empty body leaves just the
      // prefix. A byte that is not valid UTF-8 is replaced by the three bytes of the replacement
      // character.
      EXPECT_EQ(r.error(), want);
    }
  }
}

TEST_F(SignIn, RefreshSendsTheFormAndNeverLosesTheRefreshToken) {
  struct Case {
    int status;
    std::string body;
    std::string expect;
  } cases[] = {
      {200, R"({"access_token":"A2","token_type":"Bearer","id_token":"I2"})",
       R"({"access_token":"A2","refresh_token":"r/t 1","id_token":"I2","expires_in":3600})"},
      {200, R"({"access_token":"A2","token_type":"Bearer","refresh_token":"R2","expires_in":60})",
       R"({"access_token":"A2","refresh_token":"R2","id_token":null,"expires_in":60})"},
      {401, "expired", "Token refresh failed: expired"},
      {200, R"({"token_type":"Bearer"})", "Failed to parse token response: missing field `access_token`"},
  };
  for (const auto& c : cases) {
    // Requests are cleared for each case, so the single-request check sees only that case's form.
    server.clear_requests();
    server.reply("POST", "/oauth2/token", Reply::json(c.status, c.body));
    auto r = app.invoke("refresh_access_token", {{"refreshToken", "r/t 1"}});
    // When a refresh reply has no refresh_token, the token that was sent is kept in the answer.
    // expires_in again defaults to 3600.
    if (c.expect.rfind("{", 0) == 0) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(dump_json(*r), c.expect);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(c.expect, 0), 0u) << r.error();
    }
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The slash is percent-encoded and the space is sent as '+'. The form is the same whatever the
    // reply turns out to be.
    EXPECT_EQ(sent[0].body, "grant_type=refresh_token&client_id=client9&refresh_token=r%2Ft+1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
  }
}

TEST_F(SignIn, AReplyWhoseBodyBreaksOffIsStillAnAnswer) {
  struct Case {
    const char* command;
    int status;
    std::string expect;  // "..." at the end: its start
  } cases[] = {
      {"handle_auth_callback", 400, "Token exchange failed: Unknown error"},
      {"handle_auth_callback", 200, "Failed to parse token response: error reading response body: ..."},
      {"refresh_access_token", 401, "Token refresh failed: Unknown error"},
      {"refresh_access_token", 200, "Failed to parse token response: error reading response body: ..."},
  };
  for (const auto& c : cases) {
    // The body breaks off before it is complete, so reading it fails partway.
    server.reply("POST", "/oauth2/token", testing::cut_off_reply(c.status, R"({"access_token":"A")"));
    // start_login gives the callback cases a verifier to use up; the refresh cases do not need
    // one.
    ASSERT_TRUE(app.invoke("start_login").ok());
    auto r = std::string(c.command) == "handle_auth_callback" ? app.invoke(c.command, {{"code", "c"}})
                                                              : app.invoke(c.command, {{"refreshToken", "r"}});
    ASSERT_FALSE(r.ok()) << c.command << " " << c.status;
    // Under an error status a failed read gives the fixed text "Unknown error". Under 200 the read
    // error itself is reported after the parse prefix.
    if (c.expect.ends_with("...")) {
      EXPECT_EQ(r.error().rfind(c.expect.substr(0, c.expect.size() - 3), 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.expect);
    }
  }
}

TEST(SignInUnreachable, SendFailuresAnswerTheirOwnTexts) {
  // Nothing is expected to answer on this loopback port, so sending fails before any reply
  // arrives.
  ScopedEnv domain("COGNITO_DOMAIN", "http://127.0.0.1:1");
  TestApp app;
  ASSERT_TRUE(app.invoke("start_login").ok());
  auto cb = app.invoke("handle_auth_callback", {{"code", "c"}});
  ASSERT_FALSE(cb.ok());
  EXPECT_EQ(cb.error().rfind("Token request failed: ", 0), 0u) << cb.error();
  // The verifier is used up even though the request never went out.
  EXPECT_FALSE(app.state<AuthState>().pkce_verifier.has_value());

  auto rf = app.invoke("refresh_access_token", {{"refreshToken", "r"}});
  ASSERT_FALSE(rf.ok());
  // Refresh reports send failures under a prefix of its own.
  EXPECT_EQ(rf.error().rfind("Token refresh request failed: ", 0), 0u) << rf.error();
}

TEST_F(SignIn, NoCodeVerifierOrTokenReachesTheLog) {
  // Every credential here contains "secret", so a logged code, token or signature would match the
  // search below.
  const std::string id_token = "h." + b64(R"({"sub":"u-77","email":"who@example.test"})") + ".SIG-secret";
  server.reply("POST", "/oauth2/token",
               Reply::json(200, R"({"access_token":"AT-secret","token_type":"Bearer","refresh_token":"RT-secret",)"
                                R"("id_token":")" +
                                    id_token + R"("})"));
  CapturedLog log;
  ASSERT_TRUE(app.invoke("start_login").ok());
  const std::string verifier = pending_verifier();
  ASSERT_TRUE(app.invoke("handle_auth_callback", {{"code", "CODE-secret"}}).ok());
  ASSERT_TRUE(app.invoke("refresh_access_token", {{"refreshToken", "RT-secret"}}).ok());
  ASSERT_TRUE(app.invoke("decode_user_from_token", {{"idToken", id_token}}).ok());
  ASSERT_TRUE(app.invoke("logout").ok());

  EXPECT_EQ(log.matching("[lumivane_lib::auth][INFO] Successfully authenticated user").size(), 1u);
  EXPECT_EQ(log.matching("[lumivane_lib::auth][INFO] Successfully refreshed access token").size(), 1u);
  // Logout logs only that it built an address, not the address itself.
  EXPECT_EQ(log.matching("[lumivane_lib::auth][INFO] Generated logout URL to clear Cognito session").size(), 1u);
  for (const auto& line : log.lines()) {
    // Every captured line is checked for the marker word, the verifier and its challenge. That
    // covers the code, all three tokens and the ID token's signature.
    for (const std::string& secret : {std::string("secret"), verifier, pkce_challenge(verifier)}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace lumivane
