// DNS UPDATE messages, TSIG, and which replies decide.

#include "updater/dns/DnsMessage.h"
#include "TsigSigner.h"
#include "updater/model/State.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>
#include <gtest/gtest.h>
#include <ldns/ldns.h>
#include <linux/if_addr.h>

namespace vrex::updater {
namespace {

using testing::SigningKey;

constexpr const char* Secret = "0123456789abcdef0123456789abcdef";
constexpr const char* SecretBase64 = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
const std::uint64_t Now = static_cast<std::uint64_t>(std::time(nullptr));

/// A reply as a name server builds it: the query's header and zone section with the reply bit
/// and rcode, signed with key unless key is empty.
std::vector<std::uint8_t> replyTo(const UpdateQuery& q, int rcode, const SigningKey* key,
                                  std::uint16_t tsigError = 0, std::uint64_t timeSigned = Now,
                                  const std::vector<std::uint8_t>& other = {})
{
    std::vector<std::uint8_t> r(q.wire.begin(), q.wire.begin() + 12);
    r[2] = 0xA8; // reply, opcode UPDATE
    r[3] = static_cast<std::uint8_t>(rcode);
    r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
    r[5] = 1;
    const auto zone = *testing::wireName(q.zone);
    r.insert(r.end(), zone.begin(), zone.end());
    r.insert(r.end(), {0, 6, 0, 1});
    if (key != nullptr) {
        EXPECT_TRUE(testing::signMessage(r, *key, timeSigned, q.mac, tsigError, other));
    }
    return r;
}

TEST(DnsMessages, OnlyAReplySignedWithTheKeyDecides)
{
    const TsigKey key{"key.example.", SecretBase64};
    const SigningKey signer{"key.example.", Secret};
    const SigningKey other{"key.example.", "another secret of the same name!"};
    const auto q = buildUpdate("example.test", "home.example.test", 60,
                               {"203.0.113.7", "2001:db8::7"}, key, 0x1234);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->wire[0], 0x12);
    EXPECT_EQ(q->wire[1], 0x34);
    EXPECT_EQ(q->wire[2] & 0x01, 0) << "recursion not desired";
    EXPECT_EQ(q->wire[2], 0x28) << "an UPDATE query";
    EXPECT_EQ(q->wire[9], 4) << "two deletions and two additions";
    EXPECT_EQ(q->wire[11], 1) << "the signature";

    const auto judge = [&](const std::vector<std::uint8_t>& datagram) {
        return judgeUpdateReply(readUpdateReply(datagram, *q, key, Now), "home.example.test",
                                "example.test", Now);
    };
    EXPECT_EQ(judge(replyTo(*q, 0, &signer)).kind, ReplyClass::Success);
    EXPECT_EQ(judge(replyTo(*q, 5, &signer)).kind, ReplyClass::Fatal);
    EXPECT_EQ(judge(replyTo(*q, 2, &signer)).kind, ReplyClass::Trouble);
    EXPECT_EQ(judge(replyTo(*q, 0, nullptr)).kind, ReplyClass::Inconclusive) << "unsigned";
    EXPECT_EQ(judge(replyTo(*q, 5, nullptr)).kind, ReplyClass::Inconclusive) << "unsigned";
    EXPECT_EQ(judge(replyTo(*q, 0, &other)).kind, ReplyClass::Inconclusive) << "another secret";
    auto tampered = replyTo(*q, 0, &signer);
    tampered[3] = 5;
    EXPECT_EQ(judge(tampered).kind, ReplyClass::Inconclusive) << "changed after signing";

    // Signed, but at a time that lies more than the fudge from ours: perhaps replayed.
    EXPECT_EQ(judge(replyTo(*q, 0, &signer, 0, Now - 301)).kind, ReplyClass::Inconclusive);
    EXPECT_EQ(judge(replyTo(*q, 0, &signer, 0, Now + 86400 * 365)).kind, ReplyClass::Inconclusive);
    EXPECT_NE(judge(replyTo(*q, 0, &signer, 0, Now - 301)).message.find("too long before or after"),
              std::string::npos);
    EXPECT_EQ(judge(replyTo(*q, 0, &signer, 0, Now - 300)).kind, ReplyClass::Success);
    EXPECT_EQ(judge(replyTo(*q, 0, &signer, 0, Now + 300)).kind, ReplyClass::Success);
    // The window is ours: a reply that claims a wide fudge of its own is still too old.
    const SigningKey generous{"key.example.", Secret, "hmac-sha256", 65535};
    EXPECT_EQ(judge(replyTo(*q, 0, &generous, 0, Now - 3000)).kind, ReplyClass::Inconclusive);
    EXPECT_EQ(judge(replyTo(*q, 0, &generous, 0, Now - 30)).kind, ReplyClass::Success);

    auto wrongId = replyTo(*q, 0, &signer);
    wrongId[1] ^= 1;
    EXPECT_FALSE(readUpdateReply(wrongId, *q, key, Now).matches);
    auto notAReply = replyTo(*q, 0, nullptr);
    notAReply[2] &= 0x7F; // the QR bit clear: a query, not its answer
    ASSERT_TRUE(testing::signMessage(notAReply, signer, Now, q->mac));
    EXPECT_FALSE(readUpdateReply(notAReply, *q, key, Now).matches);
    EXPECT_NE(judge(notAReply).kind, ReplyClass::Success);
    auto cutOff = replyTo(*q, 0, &signer);
    cutOff.resize(cutOff.size() - 3);
    EXPECT_NE(judge(cutOff).kind, ReplyClass::Success);
    EXPECT_FALSE(readUpdateReply({}, *q, key, Now).matches);
    // A name that points at itself, or two that point at each other, ends the reading.
    for (const std::vector<std::uint8_t>& name :
         {std::vector<std::uint8_t>{0xC0, 0x0C},
          std::vector<std::uint8_t>{0xC0, 0x0E, 0xC0, 0x0C}}) {
        std::vector<std::uint8_t> loop(q->wire.begin(), q->wire.begin() + 12);
        loop[2] = 0xA8;
        loop[4] = 0;
        loop[5] = 1;
        loop[6] = loop[7] = loop[8] = loop[9] = loop[10] = loop[11] = 0;
        loop.insert(loop.end(), name.begin(), name.end());
        loop.insert(loop.end(), {0, 6, 0, 1});
        EXPECT_FALSE(readUpdateReply(loop, *q, key, Now).matches);
    }
    auto truncated = replyTo(*q, 0, nullptr);
    truncated[2] |= 0x02;
    EXPECT_TRUE(readUpdateReply(truncated, *q, key, Now).truncated);
}

TEST(DnsMessages, EachHmacAlgorithmSignsAndVerifies)
{
    for (const char* algorithm : {"hmac-sha256", "HMAC-SHA512"}) {
        const TsigKey key{"key.example.", SecretBase64, algorithm};
        std::string lower(algorithm);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        const SigningKey signer{key.name, Secret, lower};
        const SigningKey otherAlgorithm{key.name, Secret,
                                        lower == "hmac-sha256" ? "hmac-sha512" : "hmac-sha256"};
        const auto q =
            buildUpdate("example.test", "h.example.test", 60, {"203.0.113.7", {}}, key, 9);
        ASSERT_TRUE(q) << algorithm;
        EXPECT_TRUE(readUpdateReply(replyTo(*q, 0, &signer), *q, key, Now).signedByKey)
            << algorithm;
        EXPECT_FALSE(readUpdateReply(replyTo(*q, 0, &otherAlgorithm), *q, key, Now).signedByKey)
            << algorithm << ": the algorithm is part of what is checked";
        // The request verifies with the same key, as the name server checks it.
        ldns_pkt* request = nullptr;
        ASSERT_EQ(ldns_wire2pkt(&request, q->wire.data(), q->wire.size()), LDNS_STATUS_OK);
        EXPECT_EQ(testing::macOf(q->wire), q->mac);
        EXPECT_TRUE(ldns_pkt_tsig_verify(request, q->wire.data(), q->wire.size(), "key.example.",
                                         SecretBase64, nullptr))
            << algorithm;
        ldns_pkt_free(request);
    }
    // hmac-sha224 and hmac-sha384 are refused when vrex.conf is read: the DNS library cannot
    // sign with them.
    for (const char* algorithm : {"hmac-md5", "hmac-sha224", "hmac-sha384", "hmac-sha1"}) {
        EXPECT_FALSE(isTsigAlgorithm(algorithm)) << algorithm;
        EXPECT_FALSE(buildUpdate("example.test", "h.example.test", 60, {"203.0.113.7", {}},
                                 TsigKey{"k.", SecretBase64, algorithm}, 9))
            << algorithm;
    }
}

TEST(DnsMessages, TheUnsignedRefusalsOfAKeyAndTheClock)
{
    const TsigKey key{"key.example.", SecretBase64};
    const SigningKey signer{"key.example.", Secret};
    const auto q =
        buildUpdate("example.test", "home.example.test", 60, {"203.0.113.7", {}}, key, 7);
    ASSERT_TRUE(q);
    // A TSIG record without a MAC, as a name server sends when it cannot verify the request.
    const auto unsignedWithError = [&](std::uint8_t error) {
        std::vector<std::uint8_t> r = replyTo(*q, 9, nullptr);
        r[11] = 1;
        const auto name = *testing::wireName("key.example");
        const auto algorithm = *testing::wireName("hmac-sha256");
        std::vector<std::uint8_t> data(algorithm);
        data.insert(data.end(),
                    {0x00, 0x00, 0x6B, 0x49, 0xD2, 0x00, 0x01, 0x2C, 0, 0, 0, 7, 0, error, 0, 0});
        r.insert(r.end(), name.begin(), name.end());
        r.insert(r.end(), {0, 250, 0, 255, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(data.size())});
        r.insert(r.end(), data.begin(), data.end());
        return r;
    };
    const auto judge = [&](const std::vector<std::uint8_t>& datagram, std::uint64_t now) {
        return judgeUpdateReply(readUpdateReply(datagram, *q, key, now), "h", "example.test", now);
    };
    // Anybody on the path can send these: a hint that the key is wrong, never a pause.
    const Outcome badKey = judge(unsignedWithError(17), 1'800'000'000);
    EXPECT_EQ(badKey.kind, ReplyClass::Inconclusive);
    EXPECT_NE(badKey.message.find("it does not know this key"), std::string::npos);
    EXPECT_NE(badKey.message.find("probably wrong"), std::string::npos);
    const Outcome badSig = judge(unsignedWithError(16), 1'800'000'000);
    EXPECT_EQ(badSig.kind, ReplyClass::Inconclusive);
    EXPECT_NE(badSig.message.find("secret is wrong"), std::string::npos);
    EXPECT_EQ(judge(unsignedWithError(18), 1'800'000'000).kind, ReplyClass::Inconclusive)
        << "the clock's error is only believed when signed";
    // A BADSIG that carries a MAC which does not verify is a forgery, not the server's word on
    // the key: nothing about the key is said.
    const SigningKey forger{"key.example.", "not the secret of the key at all"};
    const Outcome forged = judge(replyTo(*q, 9, &forger, 16, 1'800'000'000), 1'800'000'000);
    EXPECT_EQ(forged.kind, ReplyClass::Inconclusive);
    EXPECT_EQ(forged.message.find("secret is wrong"), std::string::npos) << forged.message;
    EXPECT_NE(forged.message.find("could not be verified"), std::string::npos) << forged.message;

    // The name server signs BADTIME with the request's time and puts its own clock in the
    // record's other data.
    const std::vector<std::uint8_t> serverClock{0x00, 0x00, 0x6B, 0x49, 0xC3, 0xF0}; // 1.8e9-3600
    const Outcome badTime =
        judge(replyTo(*q, 9, &signer, 18, 1'800'000'000, serverClock), 1'800'000'000);
    EXPECT_EQ(badTime.kind, ReplyClass::Trouble) << "heals by itself";
    EXPECT_NE(badTime.message.find("clock"), std::string::npos);
    EXPECT_NE(badTime.message.find("3600 seconds ahead"), std::string::npos) << badTime.message;
}

} // namespace
} // namespace vrex::updater
