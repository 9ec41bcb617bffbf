// Keys against the openssl command's files: import, export, properties, generation, saved form.
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "KeysSupport.h"

namespace Testing {
namespace {

// What the module reports when OpenSSL refuses an RSA public key given only one
// of modulus and exponent: its own text, then the reason OpenSSL queues for the
// refusal, taken from the running OpenSSL (3.0 queues none).
std::string RefusedPublicKeyMessage(const char* onlyParameter) {
    unsigned char number[] = {1, 0, 1};  // 65537 in either byte order; its value does not matter
    OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(onlyParameter, number, sizeof number), OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    EXPECT_LE(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params), 0) << onlyParameter;
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    std::string message = "Generation of public key generation";
    if (const unsigned long code = ERR_peek_last_error(); code && ERR_reason_error_string(code))
        message.append(", failure reason:[").append(ERR_reason_error_string(code)).append("]");
    ERR_clear_error();
    return message;
}

TEST_F(KeysTest, ExportsMatchTheOpensslCommand) {
    const struct { const char *pkcs8, *traditional, *publicPem, *privateDer, *publicDer, *type; double bits; const char* exponent; }
        fixtures[] = {
        {"rsa.pem", "rsa.traditional.pem", "rsa.pub.pem", "rsa.der", "rsa.pub.der", "RSA", 2048, "AQAB"},
        {"ec.pem", "ec.traditional.pem", "ec.pub.pem", "ec.der", "ec.pub.der", "prime256v1", 256, ""},
        {"x25519.pem", nullptr, "x25519.pub.pem", "x25519.der", "x25519.pub.der", "X25519", 253, ""},
    };
    for (const auto& c : fixtures) {
        for (const char* source : {c.pkcs8, c.traditional, c.publicPem}) {
            if (!source) continue;
            SCOPED_TRACE(source);
            const bool isPublic = source == c.publicPem;
            const KeyValue key = KeyFromFixture(source);
            ASSERT_TRUE(IsValid(key));
            EXPECT_EQ(Text("Cryptography.ToPEM", key),
                      isPublic ? KeyFixture(c.publicPem) : c.traditional ? KeyFixture(c.traditional) : "");
            EXPECT_EQ(Text("Cryptography.PublicToPEM", key), KeyFixture(c.publicPem));
            EXPECT_EQ(ResultBytes(Call("Cryptography.EncodePublicKey", {Obj(key)})), KeyFixture(c.publicDer));
            EXPECT_EQ(Text("Cryptography.GetKeyType", key), c.type);
            EXPECT_EQ(Length(key), c.bits);
            EXPECT_EQ(Text("Cryptography.GetExponent", key), c.exponent);
            const CallOutcome encoded = Call("Cryptography.EncodePrivateKey", {Obj(key)});
            EXPECT_EQ(ResultBytes(encoded), isPublic ? "" : KeyFixture(c.privateDer));
            if (!isPublic) continue;  // the report quotes OpenSSL's first error, cut to 119 characters
            ASSERT_EQ(encoded.errors.size(), 1u);
            EXPECT_EQ(encoded.errors[0].id, "Error.Ombrix.InvalidArgument");
            EXPECT_EQ(encoded.errors[0].message.rfind("Invalid key:error:", 0), 0u) << encoded.errors[0].message;
            EXPECT_LE(encoded.errors[0].message.size(), std::string("Invalid key:").size() + 119);
        }
        ExpectErrorQueueEmpty();
    }
    EXPECT_EQ(Text("Cryptography.GetKeyType", KeyFromFixture("ed25519.pub.pem")), "Unknown");
}

TEST_F(KeysTest, PemTextAndPasswordRules) {
    const std::string publicPem = KeyFixture("rsa.pub.pem"), traditional = KeyFixture("rsa.traditional.pem");
    const std::string pkcs8 = KeyFixture("rsa.encrypted.pem"), pkcs1 = KeyFixture("rsa.traditional-encrypted.pem");
    const auto password = Str("ombrix-test-password");
    const struct { const char* name; Args args; std::string pem; } cases[] = {  // pem: ToPEM's; "" if refused
        {"text ends at a zero byte", {Str(publicPem + '\0' + "-----BEGIN")}, publicPem},
        {"leading zero byte", {Str('\0' + publicPem)}, ""},
        {"PRIVATE anywhere selects the private reader", {Str("PRIVATE comment\n" + publicPem)}, ""},
        {"encrypted without password", {Str(pkcs8)}, ""},
        {"encrypted, wrong password", {Str(pkcs8), Str("wrong password")}, ""},
        {"encrypted, empty password", {Str(pkcs8), Str("")}, ""},
        {"encrypted", {Str(pkcs8), password}, traditional},
        {"encrypted PKCS#1 without password", {Str(pkcs1)}, ""},
        {"encrypted PKCS#1", {Str(pkcs1), password}, traditional},
    };
    for (const auto& c : cases) {
        const CallOutcome outcome = Call("Cryptography.KeyFromPEM", c.args);
        EXPECT_TRUE(outcome.ok()) << c.name;  // an unreadable PEM gives an empty Key, unreported
        ASSERT_TRUE(ObjectOf(outcome)) << c.name;
        EXPECT_EQ(Text("Cryptography.ToPEM", ObjectOf(outcome)), c.pem) << c.name;
        ExpectErrorQueueEmpty();
    }
}

TEST_F(KeysTest, GeneratedKeysHaveTheirProperties) {
    const struct { const char* routine; Args args; const char* type; double bits; const char *exponent, *pemHeader; } cases[] = {
        {"Cryptography.GenerateRSAKey", {Num(2048)}, "RSA", 2048, "AQAB", "-----BEGIN RSA PRIVATE KEY-----\n"},
        {"Cryptography.GenerateECKey", {}, "prime256v1", 256, "", "-----BEGIN EC PRIVATE KEY-----\n"},
        {"Cryptography.GenerateX25519Key", {}, "X25519", 253, "", ""},  // no private PEM
    };
    for (const auto& c : cases) {
        const KeyValue key = ObjectOf(Call(c.routine, c.args));
        ASSERT_TRUE(IsValid(key)) << c.type;
        EXPECT_EQ(Text("Cryptography.GetKeyType", key), c.type);
        EXPECT_EQ(Length(key), c.bits);
        EXPECT_EQ(Text("Cryptography.GetExponent", key), c.exponent);
        const std::string pem = Text("Cryptography.ToPEM", key), publicPem = Text("Cryptography.PublicToPEM", key);
        EXPECT_EQ(pem.rfind(c.pemHeader, 0), 0u) << pem;
        EXPECT_EQ(publicPem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
        // What we write reads back as the same key.
        EXPECT_EQ(Text("Cryptography.PublicToPEM", KeyFromPEM(*c.pemHeader ? pem : publicPem)), publicPem);
    }
}

TEST_F(KeysTest, PublicKeyFromModulusAndExponentAndGenerationFailures) {
    const std::string modulus = KeyFixture("rsa.modulus.txt");
    const KeyValue fixture = KeyFromFixture("rsa.pem");
    std::string wrapped = modulus;
    for (size_t at = 64; at < wrapped.size(); at += 66) wrapped.insert(at, "\r\n");
    const char* rebuild = "Cryptography.GeneratePublicKey";
    const std::string onlyModulus = RefusedPublicKeyMessage(OSSL_PKEY_PARAM_RSA_N);
    const std::string onlyExponent = RefusedPublicKeyMessage(OSSL_PKEY_PARAM_RSA_E);
    const std::string tooSmall = "Generation of RSA key, failure reason:[key size too small]";
    const struct { const char* routine; Args args; std::string message; } cases[] = {  // message: "" for success
        {rebuild, {Str(Text("Cryptography.GetModulus", fixture)), Str(Text("Cryptography.GetExponent", fixture))}, ""},
        {rebuild, {Str(modulus + "=="), Str("AQAB")}, ""},  // padding, line breaks, leading zero bytes
        {rebuild, {Str(wrapped), Str("AQAB\n")}, ""},
        {rebuild, {Str("AAAA" + modulus), Str("AAAAAQAB")}, ""},
        {rebuild, {Str(modulus), Str("")}, onlyModulus},
        {rebuild, {Str(""), Str("AQAB")}, onlyExponent},
        {"Cryptography.GenerateRSAKey", {Num(511)}, tooSmall},
        {"Cryptography.GenerateRSAKey", {Num(-2048)}, tooSmall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        const CallOutcome outcome = Call(c.routine, c.args);
        ASSERT_TRUE(ObjectOf(outcome)) << "a Key is returned in every case";
        if (!c.message.empty()) ExpectError(outcome, "Error.Ombrix.FunctionError", c.message);
        else EXPECT_TRUE(outcome.ok());
        EXPECT_EQ(Text("Cryptography.ToPEM", ObjectOf(outcome)), c.message.empty() ? KeyFixture("rsa.pub.pem") : "");  // public
        ExpectErrorQueueEmpty();
    }
}

TEST_F(KeysTest, SerializedKeysRestore) {
    const KeyValue generated = ObjectOf(Call("Cryptography.GenerateECKey", {}));
    for (const KeyValue& key :
         {KeyFromFixture("rsa.pem"), KeyFromFixture("x25519.pub.pem"), generated, KeyValue(generated->Clone())}) {
        ASSERT_TRUE(IsValid(key));
        const AutoRefPtr<Ombrix::IJSON> json = key->Serialize(nullptr);
        const std::string pem = Text("Cryptography.ToPEM", key);
        EXPECT_EQ(nlohmann::json::parse(json->ToJSONText()), nlohmann::json({{"value", pem}}));
        const KeyValue restored = engine_.Deserialize("Cryptography.Key", json->ToJSONText());
        EXPECT_EQ(Text("Cryptography.ToPEM", restored), pem);
    }
    for (const char* text : {"{}", R"({"value":"not a key"})", R"({"value":""})", R"({"value":42})"})
        EXPECT_FALSE(engine_.Deserialize("Cryptography.Key", text)) << text;
    EXPECT_EQ(engine_.NewValue("Cryptography.Key")->Serialize(nullptr)->ToJSONText(), R"({"value":""})");
}

}  // namespace
}  // namespace Testing
