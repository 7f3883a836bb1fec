// The exception family as its handlers see it.

#include <gtest/gtest.h>

#include "core/client/exceptions.h"
#include "core/objects/shutdown_events.h"

namespace core {

namespace {

// The console's own exception, outside the core family.
class ExceptionGui : public Exception {};

// Checks that a default error starts with code 0 and an empty message, and that a copy keeps the
// code, message, status and message ID set on the original.
TEST(ExceptionTest, CommunicationsErrorCopiesEveryField) {
    ExceptionCommunicationsError error;
    EXPECT_EQ(error.GetCode(), 0);
    EXPECT_EQ(error.GetMessage(), "");
    error.SetCode(4);
    error.SetMessage("lost");
    error.SetStatus(12);
    error.SetMessageID(89);
    const ExceptionCommunicationsError copy = error;
    EXPECT_EQ(copy.GetCode(), 4);
    EXPECT_EQ(copy.GetMessage(), "lost");
    EXPECT_EQ(copy.GetStatus(), 12);
    EXPECT_EQ(copy.GetMessageID(), 89);
}

// A refusal keeps working where callers catch communication errors, and
// carries the service's result for those that tell it apart.
TEST(ExceptionTest, ARefusalIsACommunicationsErrorWithTheServicesResult) {
    try {
        // The first argument comes back as status, code and result, and the second as the message
        // ID. The message is the class's own kText.
        throw ExceptionRefused(8, 74);
    } catch (const ExceptionCommunicationsError& error) {
        EXPECT_EQ(error.GetStatus(), 8);
        EXPECT_EQ(error.GetCode(), 8);
        EXPECT_EQ(error.GetMessageID(), 74);
        EXPECT_EQ(error.GetMessage(), ExceptionRefused::kText);
        // Catching by reference keeps the thrown object's real type, so the cast back to
        // ExceptionRefused succeeds.
        const auto* refused = dynamic_cast<const ExceptionRefused*>(&error);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->GetResult(), 8);
    }
}

TEST(ExceptionTest, HandlersCatchByFamily) {
    // The handler order decides the result: ExceptionCore must come before Exception, or every
    // thrown type would land in the Exception handler and return false.
    auto caughtAsCore = [](auto thrown) {
        try {
            throw thrown;
        } catch (const ExceptionCore&) {
            return true;
        } catch (const Exception&) {
            return false;
        }
    };
    EXPECT_TRUE(caughtAsCore(ExceptionCommunicationsError(30, 2)));
    EXPECT_TRUE(caughtAsCore(ExceptionRefused(3, 90)));
    EXPECT_TRUE(caughtAsCore(ExceptionControllerMissing()));
    EXPECT_TRUE(caughtAsCore(ExceptionInvalidOperation()));
    EXPECT_TRUE(caughtAsCore(ExceptionInvalidArgument()));
    EXPECT_TRUE(caughtAsCore(ExceptionInvalidNotification()));
    EXPECT_TRUE(caughtAsCore(ExceptionMember()));
    EXPECT_TRUE(caughtAsCore(ExceptionMemberFound()));
    EXPECT_TRUE(caughtAsCore(ExceptionInvalidSchedule()));
    // ExceptionGui derives only from Exception, so only the second handler matches it.
    EXPECT_FALSE(caughtAsCore(ExceptionGui()));

    // A member found is not a member redirect.
    try {
        ExceptionMemberFound found;
        found.SetControllerAddress("10.0.0.9");
        throw found;
    } catch (const ExceptionMember&) {
        ADD_FAILURE() << "caught as ExceptionMember";
    } catch (const ExceptionMemberFound& found) {
        EXPECT_EQ(found.GetControllerAddress(), "10.0.0.9");
    }
}

TEST(ExceptionTest, InvalidScheduleOwnsItsEvents) {
    {
        ExceptionInvalidSchedule empty;
        EXPECT_EQ(empty.GetScheduledEvent(), nullptr);
        EXPECT_EQ(empty.GetNewEvent(), nullptr);
    }
    // The weak pointers watch the events' lifetime without holding them, which lets the test see
    // when the last owner releases them.
    std::weak_ptr<QVShutdownEvent> scheduled;
    std::weak_ptr<QVShutdownEvent> added;
    {
        std::shared_ptr<QVShutdownEvent> first = std::make_shared<QVRecurringShutdownEvent>();
        std::shared_ptr<QVShutdownEvent> second = std::make_shared<QVNonRecurringShutdownEvent>();
        scheduled = first;
        added = second;
        // Both pointers are moved in, so from here on clash holds the only strong references.
        ExceptionInvalidSchedule clash(std::move(first), std::move(second));
        {
            const ExceptionInvalidSchedule copy = clash;
            // The copy points at the same event object as clash, so copying shares the event
            // rather than cloning it.
            EXPECT_EQ(copy.GetNewEvent(), clash.GetNewEvent());
        }
        EXPECT_FALSE(scheduled.expired());
        EXPECT_FALSE(added.expired());
    }
    // Once clash goes out of scope, no owner remains, so both events have been destroyed.
    EXPECT_TRUE(scheduled.expired());
    EXPECT_TRUE(added.expired());
}

}  // namespace
}  // namespace core
