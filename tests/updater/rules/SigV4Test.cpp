// AWS Signature Version 4 against the example that AWS publishes in its documentation of the
// signing process (an IAM ListUsers request of 30 August 2015 with the example credentials).

#include "updater/net/SigV4.h"

#include <gtest/gtest.h>

namespace vrex::updater {
namespace {

TEST(SigV4, SignsThePublishedExampleAsAwsDoes)
{
    const SignedRequest request{
        "GET",
        "/",
        "Action=ListUsers&Version=2010-05-08",
        {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"},
         {"host", "iam.amazonaws.com"},
         {"x-amz-date", "20150830T123600Z"}},
        ""};
    const AwsScope scope{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                         "iam", "20150830T123600Z"};
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(canonicalRequest(request)),
              "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
    std::string key;
    for (unsigned char c : signingKey(scope)) {
        static const char digits[] = "0123456789abcdef";
        key += digits[c >> 4];
        key += digits[c & 0xF];
    }
    EXPECT_EQ(key, "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
    EXPECT_EQ(awsAuthorization(request, scope),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-date, "
              "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
    EXPECT_EQ(amzDateNow().size(), 16u);
}

} // namespace
} // namespace vrex::updater
