/*
 * Checks the exported mail interface. TL_RemoveLSGT must replace angle brackets with blanks and
 * trim, for both overloads and for null. TL_ParseRecipientList must append one address per
 * comma-separated piece. TL_SendMail must return 0 for a null server. The built shared library,
 * loaded with dlopen, must expose the mail functions while keeping the session class's symbols
 * hidden.
 */
#include "mail/tl_smtp_mail.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TL_RemoveLSGT, MakesAngleBracketsBlanksAndTrims) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"<ops@example.com>", "ops@example.com"},
        {"  ops@example.com\t", "ops@example.com"},
        {"Duty <duty@example.com>", "Duty  duty@example.com"},
        {"a<b>c", "a b c"},
        {"<>", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TL_RemoveLSGT(c.in), c.out) << c.in;
        const std::string text = c.in;
        EXPECT_EQ(TL_RemoveLSGT(text), c.out) << c.in;
        EXPECT_EQ(text, c.in);  // the argument is not changed
    }
    // The cast picks the const char* overload, which treats null as empty text.
    EXPECT_EQ(TL_RemoveLSGT(static_cast<const char*>(nullptr)), "");
}

TEST(TL_ParseRecipientList, AppendsEveryPieceEmptyOnesIncluded) {
    struct Case {
        const char* list;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"a@example.com, <b@example.com>", {"a@example.com", "b@example.com"}},
        {"a@example.com,,b@example.com", {"a@example.com", "", "b@example.com"}},
        {"", {""}},
        {"<only@example.com>", {"only@example.com"}},
        {",", {"", ""}},
    };
    for (const auto& c : cases) {
        // A pre-filled entry proves that the function appends rather than replacing the vector's
        // contents.
        std::vector<CSmtpAddress> out = {{"kept", "kept@example.com"}};
        TL_ParseRecipientList(c.list, out);
        ASSERT_EQ(out.size(), c.addresses.size() + 1) << c.list;
        EXPECT_EQ(out[0].address, "kept@example.com");
        for (size_t i = 0; i < c.addresses.size(); ++i) {
            EXPECT_EQ(out[i + 1].address, c.addresses[i]) << c.list;
            EXPECT_EQ(out[i + 1].name, "") << c.list;
        }
    }
}

TEST(TL_SendMail, NullServerSendsNothing) {
    // 0 is the not-sent result, returned here without any server to contact.
    EXPECT_EQ(TL_SendMail(nullptr, "user", "secret", "a@example.com", nullptr, nullptr,
                          "ups@example.com", "subject", "body", nullptr, 1),
              0);
}

// The shared library the service links exports the four functions by name
// and nothing of its inside.
TEST(TLSMTPMailLibrary, ExportsOnlyTheMailFunctions) {
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here. RTLD_LOCAL keeps
    // the library's symbols out of the global lookup scope.
    void* library = dlopen(QV_BUILD_DIR "/Bin/libTLSMTPMail.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using SendMailFunction = int (*)(const char*, const char*, const char*, const char*,
                                     const char*, const char*, const char*, const char*,
                                     const char*, const char*, unsigned char);
    auto sendMail = reinterpret_cast<SendMailFunction>(dlsym(library, "TL_SendMail"));
    ASSERT_NE(sendMail, nullptr);
    // Calling through the looked-up pointer checks that the exported C signature works: with a
    // null server it must return 0.
    EXPECT_EQ(sendMail(nullptr, nullptr, nullptr, "a@example.com", nullptr, nullptr,
                       "ups@example.com", nullptr, "body", nullptr, 0),
              0);
    // TL_ParseRecipientList(const char*, std::vector<CSmtpAddress>&) and the
    // two TL_RemoveLSGT overloads.
    EXPECT_NE(dlsym(library, "_Z21TL_ParseRecipientListPKcRSt6vectorI12CSmtpAddressSaIS2_EE"), nullptr);
    EXPECT_NE(dlsym(library, "_Z13TL_RemoveLSGTB5cxx11PKc"), nullptr);
    EXPECT_NE(dlsym(library, "_Z13TL_RemoveLSGTRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"), nullptr);
    // The session class stays inside.
    EXPECT_EQ(dlsym(library, "_ZN4mail14SmtpConnection7ConnectERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"), nullptr);
    dlclose(library);
}

}  // namespace
