// The ONNX Runtime binding against the real library: loading and its refusals, sessions
// of small generated models from file and memory, runs, metadata and errors as values,
// and the session settings every model's sessions are made with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "audio/vad/frame_classifier.h"
#include "audio/vad/vad_processor.h"
#include "onnxruntime/environment.h"
#include "onnxruntime/library.h"
#include "onnxruntime/session.h"
#include "onnxruntime/session_settings.h"
#include "support/onnx_model_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace velmora::onnxruntime {
namespace {

namespace onnx = velmora::testing::onnx;
using onnx::Dim;

// --- Entry tables of our own, to see what the binding accepts -----------------------

struct FakeLibrary {
  // Everything here is static because the binding takes plain function pointers, which carry no
  // object. The three variables are therefore shared by every case in the process, and each test
  // must set all of them before it binds.
  static inline const char* version = "1.22.0";
  static inline bool offer_api = true;
  // Stands in for the library's struct of function pointers: the entry at index n is slot n, so
  // the size is the highest slot plus one. Being static, it outlives every binding made over it.
  static inline void* table[abi::slot::kHighest + 1] = {};
  static void noop() {}
  static const char* get_version() { return version; }
  // Answers as the real entry point does, with a table only for the one API version it knows. A
  // binding that asked for another number would get null and take the ApiUnavailable path.
  static const abi::OrtApi* get_api(std::uint32_t v) {
    return offer_api && v == abi::kApiVersion ? reinterpret_cast<const abi::OrtApi*>(table) : nullptr;
  }
  // Gives every slot a non-null address, which is all that a check for missing functions can see.
  // noop does not have the signatures of the real functions, so nothing may be called through this
  // table.
  static void fill() {
    for (auto& slot : table) slot = reinterpret_cast<void*>(&noop);
  }
};

// One library as the binding might find it, and the verdict expected. An empty `error` means that
// the binding must succeed, and `message_part` is then not looked at.
struct BindCase {
  const char* name;
  const char* version;
  bool offer_api;
  int null_slot;  // -1: none
  std::optional<ErrorCode> error;
  const char* message_part;
};

class BindRefusals : public ::testing::TestWithParam<BindCase> {};

// Builds the fake library afresh from the parameter, binds it and compares the verdict. The real
// library plays no part, so versions and gaps that no installed copy has can be tried.
TEST_P(BindRefusals, OnlyVersion1_22_0WithEveryFunctionIsAccepted) {
  const auto& c = GetParam();
  FakeLibrary::fill();
  FakeLibrary::version = c.version;
  FakeLibrary::offer_api = c.offer_api;
  // Must come after fill(): the table is shared, and fill() is also what repairs the slot that an
  // earlier case in the same process set to null.
  if (c.null_slot >= 0) FakeLibrary::table[c.null_slot] = nullptr;
  abi::OrtApiBase base{&FakeLibrary::get_api, &FakeLibrary::get_version};
  auto bound = Library::bind(&base, "fake-library");
  if (!c.error) {
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a library.
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    EXPECT_EQ((*bound)->version(), "1.22.0");
    return;
  }
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().code, *c.error);
  EXPECT_NE(bound.error().message.find(c.message_part), std::string::npos) << bound.error().message;
  // Each refusal must also repeat the name given to bind(), so that a user with several copies can
  // tell which one was turned down.
  EXPECT_NE(bound.error().message.find("fake-library"), std::string::npos) << bound.error().message;
}

// The version must match exactly: 1.21.1 and 1.22.1 are both refused, even though this fake offers
// the right API table with them. The two missing slots, 9 and 254, show that the check covers a
// function the program runs with and also reaches the far end of the table. The case names become
// test names, in which GoogleTest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BindRefusals,
    ::testing::Values(
        BindCase{"complete_table", "1.22.0", true, -1, std::nullopt, ""},
        BindCase{"older_version", "1.21.1", true, -1, ErrorCode::WrongVersion, "version 1.22.0 is required"},
        BindCase{"newer_version", "1.22.1", true, -1, ErrorCode::WrongVersion, "ONNX Runtime 1.22.1"},
        BindCase{"no_api_22", "1.22.0", false, -1, ErrorCode::ApiUnavailable, "API version 22"},
        BindCase{"missing_run", "1.22.0", true, abi::slot::Run, ErrorCode::ApiUnavailable, "lacks Run (slot 9)"},
        BindCase{"missing_last_slot", "1.22.0", true, abi::slot::GetBuildInfoString, ErrorCode::ApiUnavailable,
                 "lacks GetBuildInfoString (slot 254)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Finding and opening the library ------------------------------------------------

TEST(OrtLibrarySearch, OverrideAloneElseExecutableFolderThenBuildPathThenSoname) {
  // The fields are set in steps on one object, so the second check differs from the first by the
  // override alone.
  LibrarySearch s;
  s.executable_dir = "/opt/velmora/bin";
  s.default_path = "/build/third_party/libonnxruntime.so.1";
  // The order is the order of trying. The folder has the library's file name added to it, the
  // build path is used as it stands, and the bare soname comes last because it leaves the choice
  // to the system's loader.
  EXPECT_EQ(s.candidates(), (std::vector<std::string>{"/opt/velmora/bin/libonnxruntime.so.1",
                                                      "/build/third_party/libonnxruntime.so.1",
                                                      "libonnxruntime.so.1"}));
  // The override replaces the list instead of heading it. A mistyped override therefore ends in an
  // error and does not quietly load some other copy.
  s.override_path = "/elsewhere/ort.so";
  EXPECT_EQ(s.candidates(), std::vector<std::string>{"/elsewhere/ort.so"});
}

// Tells apart a path with no file, a file that is no library, and a library without the entry
// point. Only the first is LibraryNotFound; the other two exist and are LibraryUnusable.
TEST(OrtLibrarySearch, UnusableCandidatesAreClearErrors) {
  velmora::testing::TempDir dir;
  velmora::testing::write_file(dir / "garbage.so.1", "this is not a shared library");
  struct Case {
    std::string path;
    ErrorCode code;
    std::string part;
  } cases[] = {
      {(dir / "missing.so.1").string(), ErrorCode::LibraryNotFound, "VELMORA_ORT_LIBRARY"},
      {(dir / "garbage.so.1").string(), ErrorCode::LibraryUnusable, "garbage.so.1"},
      // A real library that is not ONNX Runtime.
      {"/lib/x86_64-linux-gnu/libz.so.1", ErrorCode::LibraryUnusable, "has no OrtGetApiBase"},
  };
  for (const auto& c : cases) {
    LibrarySearch s;
    s.override_path = c.path;
    s.default_path = VELMORA_ORT_LIBRARY_DEFAULT;  // never reached: the override wins
    auto lib = load_library(s);
    // The case's path goes into the message because one loop runs all the cases and the line
    // number would not show which one failed.
    ASSERT_FALSE(lib.has_value()) << c.path;
    EXPECT_EQ(lib.error().code, c.code) << c.path;
    EXPECT_NE(lib.error().message.find(c.part), std::string::npos) << lib.error().message;
  }
}

// With no override set, the whole list is tried. The first two candidates lie in an empty
// temporary folder, so only the bare soname could still succeed.
TEST(OrtLibrarySearch, MissingEverywhereNamesWhereItLooked) {
  velmora::testing::TempDir dir;
  LibrarySearch s;
  s.executable_dir = dir.path();
  s.default_path = dir / "nothing-here.so.1";
  auto lib = load_library(s);
  // The loader answers a soname from libraries already in the process, so this holds
  // only in a process of its own (as ctest runs every test).
  if (lib.has_value()) GTEST_SKIP() << "libonnxruntime.so.1 is already loaded in this process";
  EXPECT_EQ(lib.error().code, ErrorCode::LibraryNotFound);
  // The error must name the path that was tried and the script that provides the library, since
  // this is the text a user with an incomplete setup gets to see.
  EXPECT_NE(lib.error().message.find((dir / "nothing-here.so.1").string()), std::string::npos);
  EXPECT_NE(lib.error().message.find("scripts/setup.sh"), std::string::npos);
}

// Only a name the loader searches for can be absent; a path names a file that would not load.
TEST(OrtLibrarySearch, OpeningTellsANameNotFoundFromAnUnusableFile) {
  velmora::testing::TempDir dir;
  // A name without a slash is looked up in the loader's search path, so a failure can mean that it
  // was found nowhere.
  auto searched = Library::open("libvelmora-no-such-library.so.1");
  ASSERT_FALSE(searched.has_value());
  EXPECT_EQ(searched.error().code, ErrorCode::LibraryNotFound) << searched.error().message;
  EXPECT_TRUE(
      searched.error().message.starts_with("Failed to load ONNX Runtime library libvelmora-no-such-library.so.1: "))
      << searched.error().message;
  // A name with a slash is opened directly, with no search, so even a file that is absent counts
  // as unusable here. load_library() reports LibraryNotFound for an absent override path; that
  // distinction does not come from open().
  auto named = Library::open((dir / "libonnxruntime.so.1").string());
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().code, ErrorCode::LibraryUnusable) << named.error().message;
}

// Found by its name, but a library it needs is not: that is no missing library, and the
// text says which one is missing. In a fresh process that searches the fixture's folder.
TEST(OrtLibrarySearch, ALibraryWhoseDependencyIsMissingIsUnusableNotMissing) {
  // The threadsafe style runs the test program again for the child instead of only forking. That
  // matters here because the loader reads LD_LIBRARY_PATH when a process starts; a change made in
  // a running process would not affect its searches.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* before = std::getenv("LD_LIBRARY_PATH");
  // Puts the fixture's folder in front and keeps what was set: with "/a" before, the value is the
  // folder, a colon and "/a". The colon is left out when nothing was set, because the loader takes
  // an empty entry as the current folder.
  velmora::testing::ScopedEnv search("LD_LIBRARY_PATH", std::string(VELMORA_FIXTURE_LIBRARY_DIR) +
                                                            (before ? std::string(":") + before : std::string()));
  // The child reports in two ways: exit status 0 only for LibraryUnusable, and the error text on
  // stderr, which is matched against the pattern. Both must hold, so a failure of another kind
  // does not pass.
  EXPECT_EXIT(
      {
        auto opened = Library::open("libvelmora_fixture_missing_dependency.so");
        std::cerr << (opened ? std::string("opened") : opened.error().message) << std::endl;
        std::exit(!opened && opened.error().code == ErrorCode::LibraryUnusable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "libvelmora_fixture_dependency.so: cannot open shared object file");
}

// Ties the path compiled into the tests to the exact version that the binding insists on, this
// time with the real library.
TEST(OrtLibrarySearch, TheBuildPathHoldsVersion1_22_0) {
  LibrarySearch s;
  s.default_path = VELMORA_ORT_LIBRARY_DEFAULT;
  auto lib = load_library(s);
  ASSERT_TRUE(lib.has_value()) << lib.error().message << " (run scripts/setup.sh)";
  EXPECT_EQ((*lib)->version(), "1.22.0");
  EXPECT_NE((*lib)->build_info().find("ORT Build Info"), std::string::npos);
}

TEST(OrtLibrarySearch, WithoutTheLibraryTheDetectorFailsWithAClearText) {
  // In a fresh process (the library is loaded once per process), with the override
  // naming a file that does not exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv(kLibraryEnvOverride, "/nonexistent/libonnxruntime.so.1", 1);
  // The variable is set before this point so that the child inherits it. The exit status is turned
  // round, 0 when creation fails, since failure is the expected outcome. The parentheses in the
  // text are escaped because it is a regular expression.
  EXPECT_EXIT(
      {
        auto vad = audio::vad::VadProcessor::create(16'000, 2000);
        std::cerr << (vad ? std::string("created") : vad.error()) << std::endl;
        std::exit(vad ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      "Failed to create VAD session: ONNX Runtime library not found: /nonexistent/libonnxruntime.so.1 "
      "\\(named by VELMORA_ORT_LIBRARY\\) is not a file");
  ::unsetenv(kLibraryEnvOverride);
}

// --- Sessions of generated models ---------------------------------------------------

// y = x + 1 over a float vector of free length "n", with metadata.
std::string add_one_model() {
  // The constant has a single element, which Add broadcasts over however many x holds, so one
  // model serves inputs of any length. The producer and the metadata entry are there for the
  // session test to read back.
  return onnx::ModelBuilder()
      .producer("velmora-tests")
      .input("x", onnx::kFloat, {Dim::named("n")})
      .output("y", onnx::kFloat, {Dim::named("n")})
      .initializer("one", {1}, {1.0f})
      .node("Add", {"x", "one"}, {"y"})
      .metadata("stub_kind", "add_one")
      .bytes();
}

// The environment also gives access to the library, so the options, tensors and sessions of these
// tests are all made with the same loaded copy.
std::shared_ptr<const Environment> env() {
  auto e = Environment::shared();
  EXPECT_TRUE(e.has_value()) << e.error().message;
  return *e;
}

SessionOptions plain_options() {
  auto o = SessionOptions::create(env()->library());
  EXPECT_TRUE(o.has_value());
  EXPECT_TRUE(o->set_intra_op_threads(1).has_value());
  EXPECT_TRUE(o->disable_spinning().has_value());
  EXPECT_TRUE(o->set_graph_optimization_level(abi::kOptimizeAll).has_value());
  // The options sit inside the result object `o`, and a return moves implicitly only from a whole
  // local variable. Without std::move this would ask for a copy.
  return std::move(*o);
}

// Opens the same bytes in both ways and puts the two sessions through one set of checks, so any
// difference between the ways shows up as a failure in one round of the loop.
TEST(OrtSession, FromFileAndFromMemoryDescribeAndRunTheSameModel) {
  velmora::testing::TempDir dir;
  const auto bytes = add_one_model();
  velmora::testing::write_file(dir / "add_one.onnx", bytes);
  auto options = plain_options();
  std::vector<Session> sessions;
  auto from_file = Session::from_file(env(), dir / "add_one.onnx", options);
  ASSERT_TRUE(from_file.has_value()) << from_file.error().message;
  sessions.push_back(std::move(*from_file));
  // A buffer of its own, so that it can be given up before the session first runs.
  std::vector<std::byte> copy(bytes.size());
  std::memcpy(copy.data(), bytes.data(), bytes.size());
  auto from_memory = Session::from_memory(env(), copy, options);
  ASSERT_TRUE(from_memory.has_value()) << from_memory.error().message;
  copy.clear();  // the session keeps its own copy
  // clear() alone keeps the allocation, and a session still pointing into it might read the old
  // bytes unnoticed. This asks for the memory to be released as well.
  copy.shrink_to_fit();
  sessions.push_back(std::move(*from_memory));

  const auto& library = env()->library();
  auto memory = MemoryInfo::cpu(library);
  ASSERT_TRUE(memory.has_value());
  for (auto& session : sessions) {
    auto inputs = session.inputs();
    ASSERT_TRUE(inputs.has_value());
    ASSERT_EQ(inputs->size(), 1u);
    EXPECT_EQ((*inputs)[0].name, "x");
    EXPECT_EQ((*inputs)[0].type, abi::kTypeTensor);
    ASSERT_TRUE((*inputs)[0].tensor.has_value());
    EXPECT_EQ((*inputs)[0].tensor->element_type, abi::kElementFloat);
    // A dimension without a fixed length is reported as -1, and its name stands at the same index
    // in symbolic_dims.
    EXPECT_EQ((*inputs)[0].tensor->dims, std::vector<std::int64_t>{-1});
    EXPECT_EQ((*inputs)[0].tensor->symbolic_dims, std::vector<std::string>{"n"});
    auto outputs = session.outputs();
    ASSERT_TRUE(outputs.has_value());
    ASSERT_EQ(outputs->size(), 1u);
    EXPECT_EQ((*outputs)[0].name, "y");

    EXPECT_EQ(session.producer_name().value_or("?"), "velmora-tests");
    // The result has two layers: the outer one says whether the lookup worked, the inner one
    // whether the key exists. A failed lookup is turned into an empty value here, which does not
    // equal "add_one" and so fails the check.
    EXPECT_EQ(session.metadata("stub_kind").value_or(std::nullopt), std::optional<std::string>("add_one"));
    auto absent = session.metadata("no_such_key");
    // A key that the model lacks is a successful lookup with nothing in it, not an error.
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());

    // A borrowed input, and an output the library allocates.
    std::vector<float> x = {1.5f, -2.0f, 0.0f};
    const std::int64_t shape[] = {3};
    // The tensor refers to the memory of `x` and holds no copy, so `x` must stay alive and must
    // not be resized until the runs are over.
    auto xv = Value::borrow_tensor(library, *memory, std::span<float>(x), shape);
    ASSERT_TRUE(xv.has_value());
    const char* in_names[] = {"x"};
    const char* out_names[] = {"y"};
    const Value* ins[] = {&*xv};
    // Names and values are matched by position: in_names[0] belongs to ins[0]. The null first
    // argument means that no run options are given.
    auto out = session.run(nullptr, in_names, ins, out_names);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    auto y = (*out)[0].tensor_data<float>();
    ASSERT_TRUE(y.has_value());
    // Each element is one more than its input: 1.5, -2 and 0 become 2.5, -1 and 1. All of them are
    // exact in binary floating point, so comparing for equality is sound.
    EXPECT_EQ(std::vector<float>(y->begin(), y->end()), (std::vector<float>{2.5f, -1.0f, 1.0f}));
    auto info = (*out)[0].tensor_info();
    ASSERT_TRUE(info.has_value());
    // The free length "n" has taken the length of this input, 3.
    EXPECT_EQ(info->dims, std::vector<std::int64_t>{3});
    // Asking for the wrong element type is an error, not a reinterpretation.
    auto wrong = (*out)[0].tensor_data<std::int64_t>();
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().code, ErrorCode::WrongTensor);

    // A preallocated output over our own buffer is written in place.
    std::vector<float> y_buffer(3, -99.0f);
    auto yv = Value::borrow_tensor(library, *memory, std::span<float>(y_buffer), shape);
    ASSERT_TRUE(yv.has_value());
    std::vector<Value> outs;
    // The value is moved into the list, so `yv` must not be used from here on.
    outs.push_back(std::move(*yv));
    ASSERT_TRUE(session.run(nullptr, in_names, ins, out_names, outs).has_value());
    // The buffer was filled with -99, which is no expected result, so an element that the run did
    // not write would be noticed.
    EXPECT_EQ(y_buffer, (std::vector<float>{2.5f, -1.0f, 1.0f}));
  }
}

TEST(OrtSession, FailuresComeBackAsCodesAndMessages) {
  velmora::testing::TempDir dir;
  auto options = plain_options();
  auto missing = Session::from_file(env(), dir / "nope.onnx", options);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ErrorCode::NoSuchFile);
  EXPECT_NE(missing.error().message.find("nope.onnx"), std::string::npos);

  const std::string garbage = "definitely not a model";
  auto bad = Session::from_memory(env(), std::as_bytes(std::span(garbage)), options);
  ASSERT_FALSE(bad.has_value());
  // Either code will do: what counts is that bytes which are no model come back as an error value.
  EXPECT_TRUE(bad.error().code == ErrorCode::InvalidArgument || bad.error().code == ErrorCode::InvalidProtobuf)
      << static_cast<int>(bad.error().code) << " " << bad.error().message;

  const auto bytes = add_one_model();
  auto session = Session::from_memory(env(), std::as_bytes(std::span(bytes)), options);
  ASSERT_TRUE(session.has_value());
  const auto& library = env()->library();
  auto memory = MemoryInfo::cpu(library);
  ASSERT_TRUE(memory.has_value());
  std::vector<float> x = {1.0f};
  std::vector<std::int32_t> xi = {1};
  const std::int64_t shape[] = {1};
  auto xv = Value::borrow_tensor(library, *memory, std::span<float>(x), shape);
  // A well-formed tensor in itself. Its element type is wrong only for this model's input, so the
  // mistake comes to light in the run and not here.
  auto xiv = Value::borrow_tensor(library, *memory, std::span<std::int32_t>(xi), shape);
  ASSERT_TRUE(xv.has_value() && xiv.has_value());

  // Each row gets exactly one thing wrong: the input's name, the output's name or the element
  // type. All three return the same code, so the message is what tells them apart.
  struct Case {
    const char* input_name;
    const Value* value;
    const char* output_name;
    const char* message_part;
  } cases[] = {
      {"rate", &*xv, "y", "Invalid input name: rate"},
      {"x", &*xv, "prob", "Invalid output name: prob"},
      {"x", &*xiv, "y", "Unexpected input data type"},
  };
  for (const auto& c : cases) {
    const char* in_names[] = {c.input_name};
    const char* out_names[] = {c.output_name};
    const Value* ins[] = {c.value};
    auto out = session->run(nullptr, in_names, ins, out_names);
    ASSERT_FALSE(out.has_value()) << c.message_part;
    EXPECT_EQ(out.error().code, ErrorCode::InvalidArgument);
    EXPECT_NE(out.error().message.find(c.message_part), std::string::npos) << out.error().message;
  }

  // A buffer that does not match its shape never reaches the library.
  const std::int64_t two[] = {2};
  // The shape asks for two elements and `x` has one. Letting this through would have the library
  // read past the end of the buffer.
  auto short_buffer = Value::borrow_tensor(library, *memory, std::span<float>(x), two);
  ASSERT_FALSE(short_buffer.has_value());
  EXPECT_EQ(short_buffer.error().code, ErrorCode::InvalidArgument);
}

TEST(OrtSession, TerminateFlagStopsRunsUntilCleared) {
  const auto bytes = add_one_model();
  auto options = plain_options();
  auto session = Session::from_memory(env(), std::as_bytes(std::span(bytes)), options);
  ASSERT_TRUE(session.has_value());
  const auto& library = env()->library();
  auto memory = MemoryInfo::cpu(library);
  auto run_options = RunOptions::create(library);
  ASSERT_TRUE(memory.has_value() && run_options.has_value());
  std::vector<float> x = {1.0f};
  const std::int64_t shape[] = {1};
  auto xv = Value::borrow_tensor(library, *memory, std::span<float>(x), shape);
  const char* in_names[] = {"x"};
  const char* out_names[] = {"y"};
  const Value* ins[] = {&*xv};

  // The flag is set before the run begins, so the outcome does not depend on timing, as it would
  // if a second thread had to interrupt such a short run.
  ASSERT_TRUE(run_options->set_terminate().has_value());
  auto stopped = session->run(&*run_options, in_names, ins, out_names);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code, ErrorCode::Fail);
  // Fail is a general code, so the message is checked too, to show that the flag stopped the run
  // and not some other error.
  EXPECT_NE(stopped.error().message.find("terminate"), std::string::npos) << stopped.error().message;

  // The flag belongs to the options and stays set after the stopped run. Once it is cleared, the
  // same options and the same session work again.
  ASSERT_TRUE(run_options->unset_terminate().has_value());
  EXPECT_TRUE(session->run(&*run_options, in_names, ins, out_names).has_value());
}

// --- Session settings ---------------------------------------------------------------

struct SettingsCase {
  const char* what;
  SessionSettings settings;
  const char* printed;  // nullptr: not checked
  const char* refusal;  // nullptr: valid
};

// Used by two tests: one checks the printed text and the verdict of every row, the other opens
// real sessions with the rows that have no refusal. A field that a row does not name keeps its
// default, so changing a default alters the expected text of several rows.
const SettingsCase kSettingsCases[] = {
    {"the defaults", {}, "optimization=all execution=sequential arena=off intra_op_threads=1 spinning=off", nullptr},
    {"the voice-activity model's", audio::vad::kVadSessionSettings,
     "optimization=all execution=sequential arena=on intra_op_threads=4 spinning=off", nullptr},
    {"every field changed",
     {.optimization = abi::kOptimizeBasic,
      .execution_mode = abi::kExecutionParallel,
      .cpu_mem_arena = true,
      .intra_op_threads = 3,
      .allow_spinning = true},
     "optimization=basic execution=parallel arena=on intra_op_threads=3 spinning=on", nullptr},
    {"no graph optimisation", {.optimization = abi::kOptimizeDisableAll},
     "optimization=none execution=sequential arena=off intra_op_threads=1 spinning=off", nullptr},
    {"extended graph optimisation", {.optimization = abi::kOptimizeExtended, .intra_op_threads = 2},
     "optimization=extended execution=sequential arena=off intra_op_threads=2 spinning=off", nullptr},
    {"no threads", {.intra_op_threads = 0},
     "optimization=all execution=sequential arena=off intra_op_threads=0 spinning=off",
     "intra_op_threads must be at least 1, not 0"},
    {"negative threads", {.intra_op_threads = -2}, nullptr, "intra_op_threads must be at least 1, not -2"},
    {"an unknown optimisation level", {.optimization = static_cast<abi::GraphOptimizationLevel>(7)}, nullptr,
     "unknown optimization level 7"},
    {"an unknown execution mode", {.execution_mode = static_cast<abi::ExecutionMode>(7)}, nullptr,
     "unknown execution mode 7"},
};

TEST(OrtSessionSettings, PrintEveryFieldAndRefuseWhatTheLibraryCannotTake) {
  for (const auto& c : kSettingsCases) {
    if (c.printed) {
      // Printing does not depend on validity: the row with 0 threads is printed in full and
      // refused below.
      EXPECT_EQ(c.settings.to_string(), c.printed) << c.what;
    }
    auto valid = c.settings.validate();
    if (!c.refusal) {
      EXPECT_TRUE(valid.has_value()) << c.what << ": " << valid.error();
    } else {
      ASSERT_FALSE(valid.has_value()) << c.what;
      // The whole text is compared, not a part of it, so the refused value must appear in it: -2
      // threads gives "must be at least 1, not -2".
      EXPECT_EQ(valid.error(), c.refusal) << c.what;
    }
  }
}

// Every valid shape of the settings is one the library takes: a session made with it
// opens and runs.
TEST(OrtSessionSettings, TheLibraryOpensAndRunsASessionWithEveryValidShape) {
  const auto bytes = add_one_model();
  const auto& library = env()->library();
  auto memory = MemoryInfo::cpu(library);
  ASSERT_TRUE(memory.has_value());
  std::vector<float> x = {1.0f, 2.0f};
  const std::int64_t shape[] = {2};
  // The input is not bound to a session, so one tensor made before the loop is fed to every
  // session in it.
  auto xv = Value::borrow_tensor(library, *memory, std::span<float>(x), shape);
  ASSERT_TRUE(xv.has_value());
  const char* in_names[] = {"x"};
  const char* out_names[] = {"y"};
  const Value* ins[] = {&*xv};
  for (const auto& c : kSettingsCases) {
    // Refused settings are left out, since the question here is whether validate() lets through
    // anything that the library would reject.
    if (c.refusal) continue;
    auto options = c.settings.make_options(library);
    ASSERT_TRUE(options.has_value()) << c.what << ": " << options.error().message;
    auto session = Session::from_memory(env(), std::as_bytes(std::span(bytes)), *options);
    ASSERT_TRUE(session.has_value()) << c.what << ": " << session.error().message;
    auto out = session->run(nullptr, in_names, ins, out_names);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().message;
    auto y = (*out)[0].tensor_data<float>();
    ASSERT_TRUE(y.has_value()) << c.what;
    // The settings may change how the work is done but not its result: 1 and 2 become 2 and 3
    // under every row.
    EXPECT_EQ(std::vector<float>(y->begin(), y->end()), (std::vector<float>{2.0f, 3.0f})) << c.what;
  }
}

}  // namespace
}  // namespace velmora::onnxruntime
