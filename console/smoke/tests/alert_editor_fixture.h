/*
 * A gtest fixture that starts from the base service-and-UPS fixture, builds a controller on the
 * local service and takes its alert store, then lets a test open a customized-alerts editor whose
 * window callbacks answer every question yes and record the asked text ids, the shown messages and
 * the closes.
 */
#pragma once
// The customized-alerts editor on the real service's alert set, for the
// tests against the service: calls run inline, questions are answered and
// messages recorded.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/dialogs/customized_alerts.h"
#include "console_smoke_helpers.h"
#include "core/objects/controller.h"
#include "core/objects/feature_component.h"
#include "voltsentinel_harness.h"

namespace console_smoke {

class AlertEditorTest : public core_test::ServiceWithUpsTest {
protected:
    static constexpr const char* kService = "127.0.0.1";
    static void SetUpTestSuite() { InstallConsoleStrings(); }
    void SetUp() override {
        core_test::ServiceWithUpsTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so this stops the
        // controller from being built on a service that did not start.
        if (HasFatalFailure()) return;
        controller_.reset(core::NewController(kService, nullptr, nullptr));
        ASSERT_NE(controller_, nullptr);
        store_ = console::ControllerAlertStore(controller_.get());
        ASSERT_NE(store_, nullptr);
    }
    void TearDown() override {
        // The editor goes first so a transaction it left open shows in the next check; the store
        // goes before the controller whose pointer it was built from.
        editor_.reset();
        EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
        store_.reset();
        controller_.reset();
        core_test::ServiceWithUpsTest::TearDown();
    }
    // A fresh editor, opened.
    console::CustomizedAlertsEditor& OpenEditor() {
        console::EditorUi ui;
        ui.ask = [this](unsigned text, unsigned) {
            asked.push_back(text);
            return true;
        };
        ui.message = [this](const std::string& text, const std::string&, bool) { messages.push_back(text); };
        ui.close = [this] { ++closed; };
        // Replacing editor_ destroys any earlier editor, while asked, messages and closed are
        // never cleared, so they add up over repeated opens in one test.
        editor_ = std::make_unique<console::CustomizedAlertsEditor>(store_, runner_, ui);
        editor_->Open();
        EXPECT_TRUE(editor_->opened());
        return *editor_;
    }

    std::unique_ptr<core::QVController> controller_;
    std::shared_ptr<console::AlertStore> store_;
    console::RequestRunner runner_;  // inline
    std::unique_ptr<console::CustomizedAlertsEditor> editor_;
    std::vector<unsigned> asked;
    std::vector<std::string> messages;
    int closed = 0;
};

}  // namespace console_smoke
