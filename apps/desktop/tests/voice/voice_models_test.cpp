// The dictation catalogue, the model folder, voice_state, voice_remove and the processor rule.
#include <gtest/gtest.h>

#include <regex>

#include "desktop_fixture.hpp"
#include "voice/models.hpp"
#include "voice_world.hpp"

namespace kivo::desktop {
namespace {

using test::VoiceWorld;

// Pins the catalogue's constants, then checks how the model folder's contents turn into answers.
// The tests lay files in a VoiceWorld's folder and ask voice_state, find_voice_model or
// voice_remove about them. The first two accept a file by its name and exact size, so empty files
// stretched to the right length stand in for models, while removal goes by name alone. The
// processor rule is tested apart from the files, on made-up feature sets.
TEST(VoiceCatalogue, HoldsTheTwoModelsInTheirOrder) {
  ASSERT_EQ(std::size(VOICE_MODELS), 2u);
  EXPECT_EQ(VOICE_MODELS[0].name, "balanced");
  EXPECT_EQ(VOICE_MODELS[0].file, "ggml-small-q5_1.bin");
  EXPECT_EQ(VOICE_MODELS[0].sha256,
            "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb");
  EXPECT_EQ(VOICE_MODELS[0].size, 190085487u);
  EXPECT_EQ(VOICE_MODELS[1].name, "light");
  EXPECT_EQ(VOICE_MODELS[1].file, "ggml-base-q5_1.bin");
  EXPECT_EQ(VOICE_MODELS[1].sha256,
            "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898");
  EXPECT_EQ(VOICE_MODELS[1].size, 59707625u);
  // The mirror's path is /models; the repository is pinned to a commit.
  ASSERT_EQ(std::size(MODEL_BASES), 2u);
  EXPECT_TRUE(std::regex_match(std::string(MODEL_BASES[0]), std::regex("https://[^/]+/models")));
  // regex_match has to cover the whole string, so a branch name in place of the 40 hex digits, or
  // a slash after them, fails.
  EXPECT_TRUE(std::regex_match(std::string(MODEL_BASES[1]),
                               std::regex("https://[^/]+/.+/resolve/[0-9a-f]{40}")));
}

TEST(VoiceModelFolder, IsTheUsersDataFolderWithWhisperWhateverKivoDataDirSays) {
  VoiceWorld world;
  kivo::test::ScopedEnv data("KIVO_DATA_DIR", "/somewhere/else");
  auto folder = voice_model_path();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, world.folder());
  EXPECT_FALSE(std::filesystem::exists(world.folder()));  // not created by looking it up
}

// What voice_state answers for what lies in the model folder (the built catalogue: files of the
// rows' exact sizes, made sparse).
TEST(VoiceState, FollowsTheFilesOfExactlyTheRowsSizes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    const char* answer;
  };
  const std::string small = "ggml-small-q5_1.bin", base = "ggml-base-q5_1.bin";
  // size_mb is in decimal megabytes, rounded down: 190,085,487 bytes give 190 and 59,707,625 give
  // 59, where dividing by 1,048,576 would give 181 and 56. With both files present the answer is
  // "balanced", the first row of the catalogue.
  const Case cases[] = {
      {"nothing installed", {}, R"({"model":null,"size_mb":0,"cpu_ok":true})"},
      {"the small model one byte short",
       {{small, 190085486}},
       R"({"model":null,"size_mb":0,"cpu_ok":true})"},
      {"the small model one byte long",
       {{small, 190085488}},
       R"({"model":null,"size_mb":0,"cpu_ok":true})"},
      {"both models",
       {{small, 190085487}, {base, 59707625}},
       R"({"model":"balanced","size_mb":190,"cpu_ok":true})"},
      {"only the light one (59, not the page's 60)",
       {{base, 59707625}},
       R"({"model":"light","size_mb":59,"cpu_ok":true})"},
      {"a partial file of the right size is not a model",
       {{small + ".part", 190085487}},
       R"({"model":null,"size_mb":0,"cpu_ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case keeps one case's files out of the next one's answer.
    VoiceWorld world;
    // Fixes cpu_ok, which is part of the compared text and would otherwise depend on the machine.
    use_voice_cpu_for_test(true);
    std::filesystem::create_directories(world.folder());
    for (const auto& [name, size] : c.files) {
      // resize_file needs an existing file, so an empty one is written first.
      kivo::test::write_file(world.folder() / name, "");
      std::filesystem::resize_file(world.folder() / name, size);
    }
    EXPECT_EQ(voice_state().dump(), c.answer);
  }
}

TEST(VoiceState, FollowsLinksAndNeverFails) {
  VoiceWorld world;
  // With the processor ruled out, the installed model must still be reported; the two answers are
  // independent.
  use_voice_cpu_for_test(false);
  const auto target = world.home() / "elsewhere.bin";
  kivo::test::write_file(target, "");
  std::filesystem::resize_file(target, 59707625);
  std::filesystem::create_directories(world.folder());
  // The size that counts is the target's, 59,707,625 bytes, not that of the link itself.
  std::filesystem::create_symlink(target, world.folder() / "ggml-base-q5_1.bin");
  // A folder under the small model's name is no model.
  std::filesystem::create_directories(world.folder() / "ggml-small-q5_1.bin");
  test::DesktopFixture f;
  auto state = f.call("voice_state");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->dump(), R"({"model":"light","size_mb":59,"cpu_ok":false})");
  auto found = find_voice_model();
  ASSERT_TRUE(found);
  // The path found is the link's own place in the model folder, not the target it leads to.
  EXPECT_EQ(found->path, world.folder() / "ggml-base-q5_1.bin");
}

TEST(VoiceRemove, DeletesModelsAndPartialFilesAndNothingElse) {
  VoiceWorld world;
  test::DesktopFixture f;
  // A missing folder, then an empty one: null.
  EXPECT_EQ(f.call("voice_remove")->dump(), "null");
  std::filesystem::create_directories(world.folder());
  EXPECT_EQ(f.call("voice_remove")->dump(), "null");
  // These files hold a single byte, so voice_state would not take them for models, yet
  // voice_remove must delete them.
  for (const char* name : {"ggml-small-q5_1.bin", "ggml-small-q5_1.bin.part", "ggml-base-q5_1.bin",
                           "ggml-base-q5_1.bin.part", "notes.txt"})
    world.install(name, "x");
  EXPECT_EQ(f.call("voice_remove")->dump(), "null");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(world.folder()))
    left.push_back(e.path().filename().string());
  // Directory order is unspecified, but with one name expected there is no need to sort.
  EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

TEST(VoiceCpu, NeedsAvx2AndFmaWithTheirSavedStateAndF16c) {
  struct Case {
    const char* what;
    CpuFeatures f;
    bool ok;
  };
  const CpuFeatures all{true, true, true, true, true, 0x7};
  // Changes a copy of the full set, so a failing case points at the feature it took away.
  auto without = [&](auto change) {
    CpuFeatures f = all;
    change(f);
    return f;
  };
  // In xcr0, bit 1 stands for saved SSE state and bit 2 for saved AVX state, and both are
  // required: 0x7 has both, 0x3 lacks bit 2 and 0x4 lacks bit 1.
  const Case cases[] = {
      {"everything", all, true},
      {"AVX2 and FMA without F16C", without([](CpuFeatures& f) { f.f16c = false; }), false},
      {"without AVX2", without([](CpuFeatures& f) { f.avx2 = false; }), false},
      {"without FMA", without([](CpuFeatures& f) { f.fma = false; }), false},
      {"the system saves no AVX state", without([](CpuFeatures& f) { f.xcr0 = 0x3; }), false},
      {"the system saves no SSE state", without([](CpuFeatures& f) { f.xcr0 = 0x4; }), false},
      {"no OSXSAVE", without([](CpuFeatures& f) { f.osxsave = false; }), false},
      {"no XSAVE", without([](CpuFeatures& f) { f.xsave = false; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(cpu_can_recognize(c.f), c.ok) << c.what;
  // The answer for this machine is the rule applied to what it reports, and stays the same.
  EXPECT_EQ(voice_cpu_ok(), cpu_can_recognize(read_cpu_features()));
  EXPECT_EQ(voice_cpu_ok(), voice_cpu_ok());
}

}  // namespace
}  // namespace kivo::desktop
