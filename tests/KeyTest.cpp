// Keys: PEM and DER import and export against the openssl command's output,
// encrypted PEM, key properties, generation, public keys from modulus and
// exponent, and the JSON form.
#include <nlohmann/json.hpp>

#include "KeysSupport.h"

namespace Testing {
namespace {

struct KeyFixtureCase {
    const char* name;
    const char* pkcs8;        // PRIVATE KEY block as openssl writes it
    const char* traditional;  // the algorithm's own private block; "" when it has none
    const char* publicPem;
    const char* privateDer;
    const char* publicDer;  // the algorithm's raw public form, or SubjectPublicKeyInfo
    const char* type;
    double bits;
    const char* exponent;
};

const KeyFixtureCase kFixtures[] = {
    {"RSA", "rsa.pem", "rsa.traditional.pem", "rsa.pub.pem", "rsa.der", "rsa.pub.der", "RSA", 2048, "AQAB"},
    {"EC", "ec.pem", "ec.traditional.pem", "ec.pub.pem", "ec.der", nullptr, "prime256v1", 256, ""},
    {"X25519", "x25519.pem", "", "x25519.pub.pem", "x25519.der", "x25519.pub.der", "X25519", 253, ""},
};

// The public point of an EC key is the tail of its SubjectPublicKeyInfo.
std::string ExpectedPublicDer(const KeyFixtureCase& c) {
    if (c.publicDer) return KeyFixture(c.publicDer);
    const std::string spki = KeyFixture("ec.pub.spki.der");
    return spki.substr(spki.size() - 65);
}

TEST_F(KeysTest, PrivateKeysExportAsTheOpensslCommandDoes) {
    for (const auto& c : kFixtures) {
        SCOPED_TRACE(c.name);
        for (const char* source : {c.pkcs8, c.traditional}) {
            if (!*source) continue;
            SCOPED_TRACE(source);
            const KeyValue key = KeyFromFixture(source);
            ASSERT_TRUE(IsValid(key));
            EXPECT_EQ(TextOf("Cryptography.ToPEM", key), *c.traditional ? KeyFixture(c.traditional) : "");
            EXPECT_EQ(TextOf("Cryptography.PublicToPEM", key), KeyFixture(c.publicPem));
            EXPECT_EQ(DerOf("Cryptography.EncodePrivateKey", key), KeyFixture(c.privateDer));
            EXPECT_EQ(DerOf("Cryptography.EncodePublicKey", key), ExpectedPublicDer(c));
            EXPECT_EQ(TextOf("Cryptography.GetKeyType", key), c.type);
            EXPECT_EQ(Length(key), c.bits);
            EXPECT_EQ(TextOf("Cryptography.GetExponent", key), c.exponent);
            ExpectErrorQueueEmpty();
        }
    }
}

TEST_F(KeysTest, PublicKeysExportOnlyTheirPublicForms) {
    for (const auto& c : kFixtures) {
        SCOPED_TRACE(c.name);
        const KeyValue key = KeyFromFixture(c.publicPem);
        ASSERT_TRUE(IsValid(key));
        const std::string publicPem = KeyFixture(c.publicPem);
        EXPECT_EQ(TextOf("Cryptography.ToPEM", key), publicPem);
        EXPECT_EQ(TextOf("Cryptography.PublicToPEM", key), publicPem);
        EXPECT_EQ(DerOf("Cryptography.EncodePublicKey", key), ExpectedPublicDer(c));
        EXPECT_EQ(TextOf("Cryptography.GetKeyType", key), c.type);
        EXPECT_EQ(Length(key), c.bits);

        // A public key has no private DER: the report quotes OpenSSL's first error.
        const CallOutcome outcome = Call("Cryptography.EncodePrivateKey", {Obj(key)});
        EXPECT_EQ(ResultBytes(outcome), "");
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors[0].id, "Error.Ombrix.InvalidArgument");
        EXPECT_EQ(outcome.errors[0].message.rfind("Invalid key:error:", 0), 0u) << outcome.errors[0].message;
        EXPECT_LE(outcome.errors[0].message.size(), std::string("Invalid key:").size() + 119);
        ExpectErrorQueueEmpty();
    }
}

TEST_F(KeysTest, OtherAlgorithmsAreUnknownAndCannotSign) {
    const KeyValue key = KeyFromFixture("ed25519.pub.pem");
    ASSERT_TRUE(IsValid(key));
    EXPECT_EQ(TextOf("Cryptography.GetKeyType", key), "Unknown");
    EXPECT_EQ(TextOf("Cryptography.GetModulus", key), "");
    ExpectError(Call("Cryptography.Sign", {Str("m"), Obj(key), Str("SHA256")}), "Error.Ombrix.FunctionError",
                "RSASignMessage didn't work!");
}

TEST_F(KeysTest, EncryptedPemNeedsItsPassword) {
    const std::string expected = KeyFixture("rsa.traditional.pem");
    for (const char* file : {"rsa.encrypted.pem", "rsa.traditional-encrypted.pem"}) {
        SCOPED_TRACE(file);
        const std::string pem = KeyFixture(file);
        const struct {
            Args args;
            bool valid;
        } cases[] = {
            {{Str(pem)}, false},
            {{Str(pem), Str("wrong password")}, false},
            {{Str(pem), Str("")}, false},
            {{Str(pem), Str(kFixturePassword)}, true},
        };
        for (const auto& c : cases) {
            const CallOutcome outcome = Call("Cryptography.KeyFromPEM", c.args);
            EXPECT_TRUE(outcome.ok()) << "an unreadable PEM is not reported";
            const KeyValue key = ObjectOf(outcome);
            ASSERT_TRUE(key) << "a Key is returned in every case";
            EXPECT_EQ(IsValid(key), c.valid);
            EXPECT_EQ(TextOf("Cryptography.ToPEM", key), c.valid ? expected : "");
            ExpectErrorQueueEmpty();
        }
    }
}

TEST_F(KeysTest, PemTextRules) {
    const std::string publicPem = KeyFixture("rsa.pub.pem");
    const std::string privatePem = KeyFixture("rsa.pem");
    const struct {
        const char* name;
        std::string text;
        bool valid;
        bool isPrivate;
    } cases[] = {
        {"public", publicPem, true, false},
        {"private", privatePem, true, true},
        {"text after a zero byte is ignored", publicPem + std::string(1, '\0') + "-----BEGIN", true, false},
        {"text ends at a leading zero byte", std::string(1, '\0') + publicPem, false, false},
        {"PRIVATE in a comment selects the private reader", "PRIVATE comment\n" + publicPem, false, false},
        {"comment lines around a private block", "note\n" + privatePem + "trailer\n", true, true},
        {"truncated", privatePem.substr(0, privatePem.size() / 2), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CallOutcome outcome = Call("Cryptography.KeyFromPEM", {Str(c.text)});
        EXPECT_TRUE(outcome.ok());
        const KeyValue key = ObjectOf(outcome);
        ASSERT_TRUE(key);
        EXPECT_EQ(IsValid(key), c.valid);
        if (c.valid) {
            const char* header = c.isPrivate ? "-----BEGIN RSA PRIVATE KEY-----" : "-----BEGIN PUBLIC KEY-----";
            EXPECT_EQ(TextOf("Cryptography.ToPEM", key).rfind(header, 0), 0u);
        }
        ExpectErrorQueueEmpty();
    }
}

TEST_F(KeysTest, EmptyKeyGivesEmptyResultsWithoutReports) {
    const KeyValue empty = engine_.NewValue("Cryptography.Key");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(IsValid(empty));
    EXPECT_EQ(Length(empty), 0);
    for (const char* routine : {"Cryptography.ToPEM", "Cryptography.PublicToPEM", "Cryptography.GetKeyType",
                                "Cryptography.GetExponent", "Cryptography.GetModulus"}) {
        const CallOutcome outcome = Call(routine, {Obj(empty)});
        EXPECT_TRUE(outcome.ok()) << routine;
        EXPECT_EQ(ResultString(outcome), "") << routine;
    }
    for (const char* routine : {"Cryptography.EncodePrivateKey", "Cryptography.EncodePublicKey"}) {
        const CallOutcome outcome = Call(routine, {Obj(empty)});
        EXPECT_TRUE(outcome.ok()) << routine;
        EXPECT_EQ(ResultBytes(outcome), "") << routine;
    }
}

TEST_F(KeysTest, GeneratedKeysHaveTheirProperties) {
    const struct {
        const char* routine;
        Args args;
        const char* type;
        double bits;
        const char* exponent;
        const char* pemHeader;  // of ToPEM; "" when the key has no private block
    } cases[] = {
        {"Cryptography.GenerateRSAKey", {Num(2048)}, "RSA", 2048, "AQAB", "-----BEGIN RSA PRIVATE KEY-----\n"},
        {"Cryptography.GenerateECKey", {}, "prime256v1", 256, "", "-----BEGIN EC PRIVATE KEY-----\n"},
        {"Cryptography.GenerateX25519Key", {}, "X25519", 253, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const CallOutcome outcome = Call(c.routine, c.args);
        EXPECT_TRUE(outcome.ok());
        const KeyValue key = ObjectOf(outcome);
        ASSERT_TRUE(IsValid(key));
        EXPECT_EQ(TextOf("Cryptography.GetKeyType", key), c.type);
        EXPECT_EQ(Length(key), c.bits);
        EXPECT_EQ(TextOf("Cryptography.GetExponent", key), c.exponent);
        EXPECT_EQ(TextOf("Cryptography.GetModulus", key).empty(), std::string(c.exponent).empty());
        const std::string pem = TextOf("Cryptography.ToPEM", key);
        EXPECT_EQ(pem.rfind(c.pemHeader, 0), 0u) << pem;
        const std::string publicPem = TextOf("Cryptography.PublicToPEM", key);
        EXPECT_EQ(publicPem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
        // What we write reads back as the same key.
        if (!pem.empty()) {
            EXPECT_EQ(TextOf("Cryptography.PublicToPEM", KeyFromPEM(pem)), publicPem);
        }
        EXPECT_EQ(TextOf("Cryptography.PublicToPEM", KeyFromPEM(publicPem)), publicPem);
    }
}

TEST_F(KeysTest, GenerateRSAKeyRefusesSizesOpensslRefuses) {
    for (double bits : {0.0, -1.0, -2048.0, 100.0, 511.0}) {
        SCOPED_TRACE(bits);
        const CallOutcome outcome = Call("Cryptography.GenerateRSAKey", {Num(bits)});
        ExpectError(outcome, "Error.Ombrix.FunctionError",
                    "Generation of RSA key, failure reason:[key size too small]");
        const KeyValue key = ObjectOf(outcome);
        ASSERT_TRUE(key) << "an empty Key is still returned";
        EXPECT_FALSE(IsValid(key));
        ExpectErrorQueueEmpty();
    }
}

TEST_F(KeysTest, ModulusAndExponentRebuildThePublicKey) {
    const KeyValue fixture = KeyFromFixture("rsa.pem");
    const std::string modulus = KeyFixture("rsa.modulus.txt");
    EXPECT_EQ(TextOf("Cryptography.GetModulus", fixture), modulus);
    EXPECT_EQ(TextOf("Cryptography.GetExponent", fixture), "AQAB");

    auto wrapped = [](std::string text) {
        for (size_t at = 64; at < text.size(); at += 66) text.insert(at, "\r\n");
        return text;
    };
    const std::string publicPem = KeyFixture("rsa.pub.pem");
    const struct {
        const char* name;
        std::string modulus, exponent;
    } cases[] = {
        {"as GetModulus writes it", TextOf("Cryptography.GetModulus", fixture),
         TextOf("Cryptography.GetExponent", fixture)},
        {"with padding", modulus + "==", "AQAB"},
        {"with CR LF line breaks", wrapped(modulus), "AQAB\n"},
        {"with leading zero bytes", "AAAA" + modulus, "AAAAAQAB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CallOutcome outcome = Call("Cryptography.GeneratePublicKey", {Str(c.modulus), Str(c.exponent)});
        EXPECT_TRUE(outcome.ok());
        const KeyValue key = ObjectOf(outcome);
        EXPECT_EQ(TextOf("Cryptography.PublicToPEM", key), publicPem);
        EXPECT_EQ(TextOf("Cryptography.ToPEM", key), publicPem) << "a rebuilt key is public";
    }

}

TEST_F(KeysTest, GeneratePublicKeyWithoutModulusOrExponentFails) {
    const std::string modulus = KeyFixture("rsa.modulus.txt");
    const std::pair<std::string, std::string> cases[] = {
        {modulus, ""}, {"", "AQAB"}, {"", ""}, {modulus, "\r\n"}, {"==", "AQAB"}};
    for (const auto& [n, e] : cases) {
        SCOPED_TRACE(n.substr(0, 8) + "/" + e);
        const CallOutcome outcome = Call("Cryptography.GeneratePublicKey", {Str(n), Str(e)});
        ExpectError(outcome, "Error.Ombrix.FunctionError", "Generation of public key generation");
        EXPECT_FALSE(IsValid(ObjectOf(outcome)));
        ExpectErrorQueueEmpty();
    }
}

TEST_F(KeysTest, SerializedKeysRestore) {
    const KeyValue generated = Generate("Cryptography.GenerateECKey");
    const struct {
        const char* name;
        KeyValue key;
    } cases[] = {
        {"RSA private", KeyFromFixture("rsa.pem")},
        {"EC private", KeyFromFixture("ec.traditional.pem")},
        {"EC generated", generated},
        {"X25519 public", KeyFromFixture("x25519.pub.pem")},
        {"clone", generated->Clone()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(IsValid(c.key));
        const AutoRefPtr<Ombrix::IJSON> json = c.key->Serialize(nullptr);
        ASSERT_TRUE(json);
        const nlohmann::json parsed = nlohmann::json::parse(json->ToJSONText());
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed.at("value"), TextOf("Cryptography.ToPEM", c.key));

        const KeyValue restored = engine_.Deserialize("Cryptography.Key", json->ToJSONText());
        ASSERT_TRUE(restored);
        EXPECT_EQ(TextOf("Cryptography.ToPEM", restored), TextOf("Cryptography.ToPEM", c.key));
        EXPECT_EQ(TextOf("Cryptography.PublicToPEM", restored), TextOf("Cryptography.PublicToPEM", c.key));
    }
}

TEST_F(KeysTest, UnreadableJsonFormsAreRefused) {
    const nlohmann::json cases[] = {
        nlohmann::json::object(),
        {{"value", "not a key"}},
        {{"value", ""}},
        {{"value", 42}},
        {{"other", KeyFixture("rsa.pub.pem")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump());
        EXPECT_FALSE(engine_.Deserialize("Cryptography.Key", c.dump()));
    }
    const AutoRefPtr<Ombrix::IJSON> json = engine_.NewValue("Cryptography.Key")->Serialize(nullptr);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->ToJSONText(), R"({"value":""})");
}

}  // namespace
}  // namespace Testing
