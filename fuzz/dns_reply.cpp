// Any bytes at all as the datagram that comes back to a DNS UPDATE: read without reading beyond
// it, and never taken as signed by the key unless it answers the query. The first byte chooses
// whether the fuzzer's bytes are the datagram, follow the real query's header, or change a reply
// signed with the key. With the second bit of the first byte set, the bytes are read as the
// answer to a lookup instead.

#include "tests/support/TsigSigner.h"
#include "updater/dns/DnsMessage.h"
#include "updater/model/State.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vrex::updater;
    static const TsigKey key{"test-key.", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY="};
    static const vrex::testing::SigningKey signer{"test-key.", "0123456789abcdef0123456789abcdef"};
    static const auto query = buildUpdate("example.test", "home.example.test", 60,
                                          Addresses{"192.0.2.7", "2001:db8::7"}, key, 0x4242);
    static const auto question =
        buildQuestion("home.example.test", RecordType::Aaaa, 0x4343, false);
    static const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    if (!query || !question || size == 0) {
        return 0;
    }
    if ((data[0] & 2) != 0) {
        // The question's header and section, then the fuzzer's bytes as the records.
        std::vector<std::uint8_t> datagram(question->wire);
        datagram[2] |= 0x80;
        datagram.insert(datagram.end(), data + 1, data + size);
        if (size > 4) {
            datagram[6] = data[1] & 3;
            datagram[8] = data[2] & 3;
            datagram[10] = data[3] & 3;
        }
        const Answer answer = readAnswer(datagram, *question);
        for (const Record& r : answer.answer) {
            if (r.type != RecordType::Aaaa || r.data.empty()) {
                std::abort(); // only what was asked for, always with its address
            }
        }
        return 0;
    }
    std::vector<std::uint8_t> datagram;
    const std::size_t zoneSectionEnd = 12 + vrex::testing::wireName(query->zone)->size() + 4;
    if ((data[0] & 1) != 0 && query->wire.size() >= zoneSectionEnd) {
        // The query's header and zone section as a reply, then the fuzzer's bytes as the rest.
        datagram.assign(query->wire.begin(), query->wire.begin() + zoneSectionEnd);
        datagram[2] |= 0x80;
        datagram[3] = data[0] & 0x0F; // the rcode
        datagram[4] = 0;
        datagram[5] = 1;                   // the one zone record copied
        datagram[11] = (data[0] >> 4) & 3; // additional records: where a TSIG would be
        datagram[6] = datagram[7] = datagram[8] = datagram[9] = datagram[10] = 0;
    }
    if ((data[0] & 0x40) != 0 && !datagram.empty() && size >= 2) {
        // A reply signed with the key, the fuzzer's bytes laid over it from the offset it picks:
        // the way to every part of the signature check.
        datagram[11] = 0;
        vrex::testing::signMessage(datagram, signer, now, query->mac, data[0] & 0x80 ? 18 : 0);
        for (std::size_t i = 2, at = data[1] % datagram.size(); i < size; ++i, ++at) {
            datagram[at % datagram.size()] ^= data[i];
        }
    } else {
        datagram.insert(datagram.end(), data + 1, data + size);
    }
    const UpdateReply reply = readUpdateReply(datagram, *query, key, now);
    if (reply.signedByKey && !reply.matches) {
        std::abort();
    }
    if (reply.matches) {
        judgeUpdateReply(reply, "home.example.test", "example.test", now);
    }
    return 0;
}
