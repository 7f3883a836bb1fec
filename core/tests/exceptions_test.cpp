// The exception family as its handlers see it.

#include <gtest/gtest.h>

#include "core/client/exceptions.h"

namespace core {

// Stands in for the schedule's event classes.
class QVShutdownEvent {
public:
    explicit QVShutdownEvent(int* destroyed) : destroyed_(destroyed) {}
    ~QVShutdownEvent() { ++*destroyed_; }

private:
    int* destroyed_;
};

namespace {

// The console's own exception, outside the core family.
class ExceptionGui : public Exception {};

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
        throw ExceptionRefused(8, 74);
    } catch (const ExceptionCommunicationsError& error) {
        EXPECT_EQ(error.GetStatus(), 8);
        EXPECT_EQ(error.GetCode(), 8);
        EXPECT_EQ(error.GetMessageID(), 74);
        EXPECT_EQ(error.GetMessage(), ExceptionRefused::kText);
        const auto* refused = dynamic_cast<const ExceptionRefused*>(&error);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->GetResult(), 8);
    }
}

TEST(ExceptionTest, HandlersCatchByFamily) {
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
    int destroyed = 0;
    {
        ExceptionInvalidSchedule empty;
        EXPECT_EQ(empty.GetScheduledEvent(), nullptr);
        EXPECT_EQ(empty.GetNewEvent(), nullptr);
    }
    {
        ExceptionInvalidSchedule clash(std::make_shared<QVShutdownEvent>(&destroyed),
                                       std::make_shared<QVShutdownEvent>(&destroyed));
        {
            const ExceptionInvalidSchedule copy = clash;
            EXPECT_EQ(copy.GetNewEvent(), clash.GetNewEvent());
        }
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace core
