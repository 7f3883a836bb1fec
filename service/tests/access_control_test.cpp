/*
 * Tests for access codes, for the message ids that need a trusted caller, and for the
 * time-limited, per-sender grants, using a virtual clock to step time by the millisecond.
 */
#include "service/base/access_control.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "service_test_helpers.h"

namespace {

using service::AccessGrants;
using service_test::ScrambledCode;

// Codes match only when equal in full: a changed letter's case or an extra character breaks the
// match.
TEST(AccessControlTest, CodesCompareInTheirPlainForm) {
    EXPECT_TRUE(service::AccessCodesMatch(ScrambledCode("secret"), ScrambledCode("secret")));
    EXPECT_FALSE(service::AccessCodesMatch(ScrambledCode("secret"), ScrambledCode("secreT")));
    EXPECT_FALSE(service::AccessCodesMatch(ScrambledCode("secret"), ScrambledCode("secret2")));
    EXPECT_FALSE(service::AccessCodesMatch(ScrambledCode(""), ScrambledCode("x")));
    // No code in either form is the same as no code in the other.
    EXPECT_TRUE(service::AccessCodesMatch(ScrambledCode(""), service::AccessCode{}));
    EXPECT_TRUE(service::AccessCodesMatch(service::AccessCode{}, ScrambledCode("")));
    EXPECT_FALSE(service::AccessCodesMatch(service::AccessCode{}, ScrambledCode("x")));
    EXPECT_FALSE(service::AccessCodesMatch(ScrambledCode("x"), service::AccessCode{}));
    // 50 characters is taken here as the full field, so a code of that length must still compare
    // equal to itself.
    const std::string full(50, 'k');  // a code that fills its field
    EXPECT_TRUE(service::AccessCodesMatch(ScrambledCode(full), ScrambledCode(full)));
}

TEST(AccessControlTest, EmptyCodeInEitherForm) {
    EXPECT_TRUE(service::AccessCodeIsEmpty(ScrambledCode("")));
    EXPECT_TRUE(service::AccessCodeIsEmpty(service::AccessCode{}));
    EXPECT_FALSE(service::AccessCodeIsEmpty(ScrambledCode("a")));
}

// These ids are spot checks on both sides of the rule, not every message id.
TEST(AccessControlTest, ProtectedMessages) {
    for (uint8_t id : {3, 10, 19, 27, 29, 34, 104, 120, 126, 139, 145, 159}) {
        EXPECT_TRUE(service::NeedsTrustedCaller(id)) << int(id);
    }
    for (uint8_t id : {0, 1, 2, 9, 17, 35, 37, 84, 89, 103, 141, 144, 158}) {
        EXPECT_FALSE(service::NeedsTrustedCaller(id)) << int(id);
    }
}

TEST(AccessControlTest, GrantsLastTenMinutes) {
    platform::VirtualClock clock;
    AccessGrants grants(clock);
    EXPECT_FALSE(grants.granted(1));
    grants.grant(1);
    // A grant still holds after exactly kGrantMs and lapses one millisecond later, so the bound is
    // inclusive.
    clock.advance(AccessGrants::kGrantMs);
    EXPECT_TRUE(grants.granted(1));
    EXPECT_FALSE(grants.granted(2));
    clock.advance(1);
    EXPECT_FALSE(grants.granted(1));
    grants.grant(1);  // proving again renews
    EXPECT_TRUE(grants.granted(1));
    grants.revokeAll();
    EXPECT_FALSE(grants.granted(1));
}

// Each grant is one millisecond after the last, so sender 1 holds the oldest proof when sender
// kMaxSenders + 1 arrives and is the one dropped.
TEST(AccessControlTest, ManySendersReplaceTheOldestProof) {
    platform::VirtualClock clock;
    AccessGrants grants(clock);
    for (uint32_t ip = 1; ip <= AccessGrants::kMaxSenders + 1; ++ip) {
        grants.grant(ip);
        clock.advance(1);
    }
    EXPECT_FALSE(grants.granted(1));
    EXPECT_TRUE(grants.granted(2));
    EXPECT_TRUE(grants.granted(AccessGrants::kMaxSenders + 1));
}

}  // namespace
