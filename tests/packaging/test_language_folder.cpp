// Where the Language menu's file dialog opens: beside the program when the
// language files are there (the build tree), else in share/tessaly/lang of the
// installation.
#include "app/language_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using tessaly::LanguageFolder;

namespace {

// Each test gets its own tree under TMPDIR, or /tmp, named after the test: bin stands for the
// program's folder, and share/tessaly/lang is beside it.
class LanguageFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp != nullptr ? tmp : "/tmp") /
               ("language-folder-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears whatever an interrupted earlier run left, so each test sees only the files it
        // makes itself.
        fs::remove_all(root);
        fs::create_directories(root / "bin");
    }
    void TearDown() override { fs::remove_all(root); }

    // Creates the parent folders first, then writes one line of content.
    static void Touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "text\n";
    }

    fs::path root;
};

TEST_F(LanguageFolderTest, BesideTheProgramWhenALanguageFileIsThere) {
    Touch(root / "bin" / "english.lng");
    Touch(root / "share" / "tessaly" / "lang" / "english.lng");
    // With a language file in both places, the program's folder wins.
    EXPECT_EQ(LanguageFolder((root / "bin").string()), (root / "bin").string());
}

TEST_F(LanguageFolderTest, TheInstalledFolderWhenNoneIsBesideTheProgram) {
    Touch(root / "share" / "tessaly" / "lang" / "deutsch.lng");
    EXPECT_EQ(fs::path(LanguageFolder((root / "bin").string())),
              root / "share" / "tessaly" / "lang");
}

// Files beside the program count only when their names end in .lng.
TEST_F(LanguageFolderTest, OtherFilesBesideTheProgramDoNotCount) {
    Touch(root / "bin" / "tessaly");
    Touch(root / "bin" / "notes.txt");
    Touch(root / "share" / "tessaly" / "lang" / "english.lng");
    EXPECT_EQ(fs::path(LanguageFolder((root / "bin").string())),
              root / "share" / "tessaly" / "lang");
}

// A .lng name counts only on a regular file, so a directory with that name is passed over.
TEST_F(LanguageFolderTest, AFolderNamedLikeALanguageFileDoesNotCount) {
    fs::create_directories(root / "bin" / "odd.lng");
    Touch(root / "share" / "tessaly" / "lang" / "english.lng");
    EXPECT_EQ(fs::path(LanguageFolder((root / "bin").string())),
              root / "share" / "tessaly" / "lang");
}

// An installed folder with no language file in it is not chosen, so the program's folder is the
// fallback.
TEST_F(LanguageFolderTest, TheProgramsFolderWhenNeitherHoldsOne) {
    fs::create_directories(root / "share" / "tessaly" / "lang");
    EXPECT_EQ(LanguageFolder((root / "bin").string()), (root / "bin").string());
}

TEST_F(LanguageFolderTest, TheBuildTreeHoldsTheLanguageFilesBesideTheProgram) {
    // TESSALY_BINARY_DIR comes from the build, and the built app folder must already hold
    // english.lng.
    const fs::path appFolder = fs::path(TESSALY_BINARY_DIR) / "app";
    ASSERT_TRUE(fs::is_regular_file(appFolder / "english.lng"));
    EXPECT_EQ(LanguageFolder(appFolder.string()), appFolder.string());
}

} // namespace
