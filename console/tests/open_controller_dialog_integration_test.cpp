// The controller dialog over real sockets in the test's own network, with
// scripted services at 127.0.0.2 (a controller) and 127.0.0.3 (its member)
// and a document whose connector records where it was asked to connect.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "console/app/core_manager.h"
#include "console/app/posted_messages.h"
#include "console/dialogs/controller_dialogs_qt.h"
#include "console_gui_test_helpers.h"
#include "core/objects/controller.h"
#include "core/objects/find_controllers.h"
#include "platform/clock.h"
#include "scripted_nodes.h"

namespace {

using namespace console;
using console_test::ScriptedConnector;

class OpenControllerDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("open_controller_dialog_test"); }
    static void TearDownTestSuite() { app_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(nodes_.ok());
        // Connected to the scripted controller, which discovery knows.
        connector_.outcomes.push_back(Connected());
        document_.ConnectController("127.0.0.2");
        Settle();
        ASSERT_NE(document_.GetController(), nullptr);
        find_ = core::QVController::getFindControllers();
        find_->ClearControllerList();
        find_->ListenForControllers(0);  // asks the bound controller
        ASSERT_EQ(find_->GetControllerCount(), 1);
        host_.document = &document_;
    }

    // A connection to the scripted controller, with a controller object of
    // its own as a real connection has.
    ConnectOutcome Connected() const {
        ConnectOutcome outcome = ScriptedConnector::Connected("127.0.0.2");
        outcome.controller = std::make_unique<core::QVController>("127.0.0.2", Options());
        return outcome;
    }
    core::QVChannelOptions Options() const {
        core::QVChannelOptions options;
        options.requestPort = nodes_.port();
        options.discoveryPort = console_test::UnusedPort();
        return options;
    }
    // Runs the document's worker jobs, its posted messages and Qt's events.
    void Settle() {
        for (int i = 0; i < 3; ++i) {
            executor_.RunAll();
            queue_.Drain([this](const PostedMessage& m) {
                if (m.id == msg::kRunTask) m.task();
                else if (m.id == msg::kCoreNotification) document_.HandleNotification(m);
            });
            QApplication::processEvents();
        }
    }
    std::vector<std::string> Rows(OpenControllerDialog& dialog) const {
        std::vector<std::string> rows;
        for (const auto& row : dialog.list()->presenter().rows()) rows.push_back(row.address);
        return rows;
    }
    // Types text and presses Connect; the hosts the connector was asked.
    std::vector<std::string> TypeAndConnect(OpenControllerDialog& dialog, const std::string& text) {
        const size_t before = connector_.requests.size();
        connector_.outcomes.push_back(Connected());
        dialog.typed()->setText(QString::fromStdString(text));
        emit dialog.typed()->textEdited(dialog.typed()->text());
        EXPECT_TRUE(dialog.connectButton()->isEnabled());
        dialog.connectButton()->click();
        Settle();
        std::vector<std::string> hosts;
        for (size_t i = before; i < connector_.requests.size(); ++i) hosts.push_back(connector_.requests[i].host);
        return hosts;
    }

    static std::unique_ptr<QApplication> app_;
    console_test::ScriptedNodes nodes_{{{0x7F000002u, "alpha", ""}, {0x7F000003u, "beta", "127.0.0.2"}}, false};
    AppState state_;
    PostedMessageQueue queue_;
    ScriptedConnector connector_;
    console_test::HeldExecutor executor_;
    QuorvexCoreMgr document_{state_, queue_, connector_, executor_.executor()};
    DialogHost host_;  // calls inline
    platform::VirtualClock clock_;
    std::shared_ptr<core::QVFindControllers> find_;
};
std::unique_ptr<QApplication> OpenControllerDialogTest::app_;

TEST_F(OpenControllerDialogTest, WhileConnectedItListsKnownControllersWithoutSearching) {
    OpenControllerDialog dialog(document_, host_, clock_, false);
    Settle();
    EXPECT_FALSE(dialog.list()->presenter().searching());
    EXPECT_EQ(Rows(dialog), std::vector<std::string>{"127.0.0.2"});
    // This test program has no Bin/Voltsentinel beside it: nothing local to
    // reach, whatever the main view asks.
    ASSERT_FALSE(std::filesystem::exists(OpenControllerDialog::ServiceProgram()));
    EXPECT_FALSE(dialog.localButton()->isEnabled());
    dialog.EnableLocalButton(true);
    EXPECT_FALSE(dialog.localButton()->isEnabled());
}

TEST_F(OpenControllerDialogTest, ATypedNameConnectsAndATypedMemberAsksThenSelectsItsController) {
    struct Case {
        const char* typed;
        bool confirm;  // the answer to the member question
        int questions;
        std::vector<std::string> connected;
        int result;
    };
    const Case cases[] = {
        {"127.0.0.2", true, 0, {"127.0.0.2"}, QDialog::Accepted},
        {"127.0.0.3", true, 1, {"127.0.0.2"}, QDialog::Accepted},  // its controller, not the member
        {"127.0.0.3", false, 1, {}, 0},                            // declined: nothing connects
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        OpenControllerDialog dialog(document_, host_, clock_, false);
        Settle();
        std::vector<std::string> messages;
        dialog.list()->showMessage = [&](const std::string& text, const std::string&) { messages.push_back(text); };
        int questions = 0;
        dialog.list()->presenter().confirmMember = [&] {
            ++questions;
            return c.confirm;
        };
        EXPECT_EQ(TypeAndConnect(dialog, c.typed), c.connected);
        EXPECT_EQ(questions, c.questions);
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(dialog.result(), c.result);
        if (c.confirm) {
            const int selected = dialog.list()->presenter().selected();
            ASSERT_GE(selected, 0);
            EXPECT_EQ(Rows(dialog)[static_cast<size_t>(selected)], "127.0.0.2");
        }
        connector_.outcomes.clear();
    }
}

}  // namespace
