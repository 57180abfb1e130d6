// Our own declarations of the part of ONNX Runtime's C interface that we call.
//
// The library ships no headers. Its one entry point, `OrtGetApiBase`, returns a table of
// two functions (the API getter and the version string); the API getter returns a table
// of function pointers in which every function keeps its position ("slot") for ever.
// The slots, signatures and enum values below are those of API version 22 (library
// 1.22.0). Enums cross the boundary as 4-byte ints. Every function that "returns a
// status" answers nullptr on success and otherwise a status that must be released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::onnxruntime::abi {

// Opaque handles of the library.
struct OrtEnv;
// A null pointer means success, which is why callers write `if (auto st = ...)` and enter the
// branch only on failure; a non-null status then goes to `Library::take_error`, which also
// releases it.
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtRunOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
// Memory the library hands out through an allocator argument has to go back through
// `AllocatorFree` with the same allocator, not through `free` or `delete`.
struct OrtAllocator;
struct OrtModelMetadata;
struct OrtThreadingOptions;
// Stays an incomplete type: functions are found by their position in the table, so no member
// layout has to be declared here.
struct OrtApi;

// The fixed underlying type lets a number that is not listed be stored by a plain cast without
// undefined behaviour; `element_type_name` answers "other" for such a number.
enum ElementType : int {
  kElementUndefined = 0,
  kElementFloat = 1,
  kElementUint8 = 2,
  kElementInt8 = 3,
  kElementUint16 = 4,
  kElementInt16 = 5,
  kElementInt32 = 6,
  kElementInt64 = 7,
  kElementString = 8,
  kElementBool = 9,
  kElementFloat16 = 10,
  kElementDouble = 11,
  kElementUint32 = 12,
  kElementUint64 = 13,
};

// `Session::io_info` casts the library's int to this type and reads element type and shape only
// for `kTypeTensor`; other kinds leave the tensor description unset.
enum OnnxType : int {
  kTypeUnknown = 0,
  kTypeTensor = 1,
  kTypeSequence = 2,
  kTypeMap = 3,
  kTypeOpaque = 4,
  kTypeSparseTensor = 5,
  kTypeOptional = 6,
};

// The numbers are not contiguous, so a range check cannot validate a level: 7 lies between 2 and
// 99 and still names nothing.
enum GraphOptimizationLevel : int {
  kOptimizeDisableAll = 0,
  kOptimizeBasic = 1,
  kOptimizeExtended = 2,
  kOptimizeAll = 99,
};

// Severity rises with the number, and a configured level lets through messages of that severity
// and above.
enum LoggingLevel : int {
  kLogVerbose = 0,
  kLogInfo = 1,
  kLogWarning = 2,
  kLogError = 3,
  kLogFatal = 4,
};

enum AllocatorType : int { kAllocatorInvalid = -1, kAllocatorDevice = 0, kAllocatorArena = 1 };
enum MemType : int { kMemCpuInput = -2, kMemCpuOutput = -1, kMemDefault = 0 };
// Parallel mode runs independent operators of a graph side by side on the inter-op pool;
// sequential mode runs one operator at a time.
enum ExecutionMode : int { kExecutionSequential = 0, kExecutionParallel = 1 };

using LoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                 const char* code_location, const char* message);

// The order of the two members is the binary layout that the library fills in; swapping them would
// call the wrong function through the wrong signature.
struct OrtApiBase {
  // Answers null when the library does not support the requested version, so the result must be
  // tested before any slot is read.
  const OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

using GetApiBaseFn = const OrtApiBase* (*)();

// Matches the middle number of `kRequiredVersion`: library 1.22.0 offers API version 22.
inline constexpr std::uint32_t kApiVersion = 22;
inline constexpr const char* kRequiredVersion = "1.22.0";

// Slot numbers (zero-based positions in the API table).
namespace slot {
// A slot counts pointers, not bytes: slot 1 lies 8 bytes into the table where pointers are 8 bytes
// wide. Gaps in the numbering are functions that are not called, and a wrong number here would
// silently bind a different function.
inline constexpr int GetErrorCode = 1;
inline constexpr int GetErrorMessage = 2;
inline constexpr int CreateEnv = 3;
inline constexpr int CreateEnvWithCustomLogger = 4;
inline constexpr int CreateSession = 7;
inline constexpr int CreateSessionFromArray = 8;
inline constexpr int Run = 9;
inline constexpr int CreateSessionOptions = 10;
inline constexpr int SetSessionExecutionMode = 13;
inline constexpr int EnableCpuMemArena = 18;
inline constexpr int DisableCpuMemArena = 19;
inline constexpr int SetSessionLogSeverityLevel = 22;
inline constexpr int SetSessionGraphOptimizationLevel = 23;
inline constexpr int SetIntraOpNumThreads = 24;
inline constexpr int SetInterOpNumThreads = 25;
inline constexpr int SessionGetInputCount = 30;
inline constexpr int SessionGetOutputCount = 31;
inline constexpr int SessionGetInputTypeInfo = 33;
inline constexpr int SessionGetOutputTypeInfo = 34;
inline constexpr int SessionGetInputName = 36;
inline constexpr int SessionGetOutputName = 37;
inline constexpr int CreateRunOptions = 39;
inline constexpr int RunOptionsSetTerminate = 46;
inline constexpr int RunOptionsUnsetTerminate = 47;
inline constexpr int CreateTensorAsOrtValue = 48;
inline constexpr int CreateTensorWithDataAsOrtValue = 49;
inline constexpr int IsTensor = 50;
inline constexpr int GetTensorMutableData = 51;
inline constexpr int CastTypeInfoToTensorInfo = 55;
inline constexpr int GetOnnxTypeFromTypeInfo = 56;
inline constexpr int GetTensorElementType = 60;
inline constexpr int GetDimensionsCount = 61;
inline constexpr int GetDimensions = 62;
inline constexpr int GetSymbolicDimensions = 63;
inline constexpr int GetTensorShapeElementCount = 64;
inline constexpr int GetTensorTypeAndShape = 65;
inline constexpr int GetValueType = 67;
inline constexpr int CreateMemoryInfo = 68;
inline constexpr int CreateCpuMemoryInfo = 69;
inline constexpr int AllocatorFree = 76;
inline constexpr int GetAllocatorWithDefaultOptions = 78;
inline constexpr int ReleaseEnv = 92;
inline constexpr int ReleaseStatus = 93;
inline constexpr int ReleaseMemoryInfo = 94;
inline constexpr int ReleaseSession = 95;
inline constexpr int ReleaseValue = 96;
inline constexpr int ReleaseRunOptions = 97;
inline constexpr int ReleaseTypeInfo = 98;
inline constexpr int ReleaseTensorTypeAndShapeInfo = 99;
inline constexpr int ReleaseSessionOptions = 100;
inline constexpr int SessionGetModelMetadata = 111;
inline constexpr int ModelMetadataGetProducerName = 112;
inline constexpr int ModelMetadataLookupCustomMetadataMap = 116;
inline constexpr int ReleaseModelMetadata = 118;
inline constexpr int CreateEnvWithGlobalThreadPools = 119;
inline constexpr int DisablePerSessionThreads = 120;
inline constexpr int CreateThreadingOptions = 121;
inline constexpr int ReleaseThreadingOptions = 122;
inline constexpr int AddSessionConfigEntry = 130;
inline constexpr int SetGlobalIntraOpNumThreads = 147;
inline constexpr int SetGlobalInterOpNumThreads = 148;
inline constexpr int SetGlobalSpinControl = 149;
inline constexpr int UpdateEnvWithCustomLogLevel = 226;
// Being the highest slot, and slots counting from zero, 254 means that the table must hold at
// least 255 entries.
inline constexpr int GetBuildInfoString = 254;
// The highest slot we read; a table shorter than this is refused.
inline constexpr int kHighest = GetBuildInfoString;
}  // namespace slot

// The functions we call, typed, bound from the table by `bind_api_table`.
struct Api {
  // The order of members in this struct is free, because each is bound by slot number; the
  // signature must match the library exactly, since nothing checks it after the cast from an
  // untyped pointer.
  int (*GetErrorCode)(const OrtStatus*);
  // The text belongs to the status, so it has to be copied before `ReleaseStatus`.
  const char* (*GetErrorMessage)(const OrtStatus*);
  OrtStatus* (*CreateEnv)(int level, const char* logid, OrtEnv** out);
  OrtStatus* (*CreateEnvWithCustomLogger)(LoggingFunction fn, void* param, int level, const char* logid,
                                          OrtEnv** out);
  // The path is a narrow string, as the library takes it on POSIX systems; on Windows it expects
  // wide characters.
  OrtStatus* (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession** out);
  OrtStatus* (*CreateSessionFromArray)(const OrtEnv*, const void* data, std::size_t bytes,
                                       const OrtSessionOptions*, OrtSession** out);
  // `outputs` is read as well as written: a null entry asks the library to allocate that result, a
  // non-null one is the value to write into. Null run options mean the defaults.
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names,
                    const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                    std::size_t output_count, OrtValue** outputs);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
  OrtStatus* (*SetSessionExecutionMode)(OrtSessionOptions*, int mode);
  OrtStatus* (*EnableCpuMemArena)(OrtSessionOptions*);
  OrtStatus* (*DisableCpuMemArena)(OrtSessionOptions*);
  OrtStatus* (*SetSessionLogSeverityLevel)(OrtSessionOptions*, int level);
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int level);
  // The library takes 0 as "choose a number yourself", a value that `SessionSettings::validate`
  // refuses.
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int threads);
  OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions*, int threads);
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t* out);
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, std::size_t* out);
  // The caller owns the returned type info and gives it back with `ReleaseTypeInfo`.
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession*, std::size_t index, OrtTypeInfo** out);
  OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession*, std::size_t index, OrtTypeInfo** out);
  OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);
  OrtStatus* (*CreateRunOptions)(OrtRunOptions** out);
  // The flag stays set on the options object, so later runs with it also stop early until
  // `RunOptionsUnsetTerminate` clears it.
  OrtStatus* (*RunOptionsSetTerminate)(OrtRunOptions*);
  OrtStatus* (*RunOptionsUnsetTerminate)(OrtRunOptions*);
  // The tensor's buffer comes from the allocator and is freed together with the value, unlike the
  // next function, which wraps memory of the caller.
  OrtStatus* (*CreateTensorAsOrtValue)(OrtAllocator*, const std::int64_t* shape, std::size_t rank, int type,
                                       OrtValue** out);
  // Nothing is copied: `data` must stay alive and in place as long as the value does, and
  // releasing the value does not free it.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, std::size_t bytes,
                                               const std::int64_t* shape, std::size_t rank, int type,
                                               OrtValue** out);
  OrtStatus* (*IsTensor)(const OrtValue*, int* out);
  // The pointer refers to the value's own buffer and is good only until the value is released.
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out);
  // The result points into the type info: it must not be released by itself and must not be used
  // after the type info is gone. It is null when the type is not a tensor.
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo** out);
  OrtStatus* (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo*, int* out);
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int* out);
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);
  // `count` is the rank from `GetDimensionsCount`, and `dims` needs room for that many entries. A
  // dimension without a fixed size is reported as -1.
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, std::int64_t* dims, std::size_t count);
  // The strings belong to the info object, so copy them before it is released.
  OrtStatus* (*GetSymbolicDimensions)(const OrtTensorTypeAndShapeInfo*, const char** names, std::size_t count);
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);
  // Here the caller does own the info and must release it, in contrast to the pointer from
  // `CastTypeInfoToTensorInfo`.
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);
  OrtStatus* (*GetValueType)(const OrtValue*, int* out);
  OrtStatus* (*CreateMemoryInfo)(const char* name, int allocator_type, int id, int mem_type, OrtMemoryInfo** out);
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out);
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void* p);
  // The library's shared default allocator; callers use it but do not release it.
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
  void (*ReleaseEnv)(OrtEnv*);
  void (*ReleaseStatus)(OrtStatus*);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
  void (*ReleaseSession)(OrtSession*);
  void (*ReleaseValue)(OrtValue*);
  void (*ReleaseRunOptions)(OrtRunOptions*);
  void (*ReleaseTypeInfo)(OrtTypeInfo*);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
  void (*ReleaseSessionOptions)(OrtSessionOptions*);
  OrtStatus* (*SessionGetModelMetadata)(const OrtSession*, OrtModelMetadata** out);
  OrtStatus* (*ModelMetadataGetProducerName)(const OrtModelMetadata*, OrtAllocator*, char** out);
  // An absent key is not an error: the status is null and `out` receives null.
  OrtStatus* (*ModelMetadataLookupCustomMetadataMap)(const OrtModelMetadata*, OrtAllocator*, const char* key,
                                                     char** out);
  void (*ReleaseModelMetadata)(OrtModelMetadata*);
  // The pools are used only by sessions whose options went through `DisablePerSessionThreads`;
  // other sessions still create their own threads.
  OrtStatus* (*CreateEnvWithGlobalThreadPools)(int level, const char* logid, const OrtThreadingOptions*,
                                               OrtEnv** out);
  OrtStatus* (*DisablePerSessionThreads)(OrtSessionOptions*);
  OrtStatus* (*CreateThreadingOptions)(OrtThreadingOptions** out);
  void (*ReleaseThreadingOptions)(OrtThreadingOptions*);
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions*, const char* key, const char* value);
  OrtStatus* (*SetGlobalIntraOpNumThreads)(OrtThreadingOptions*, int threads);
  OrtStatus* (*SetGlobalInterOpNumThreads)(OrtThreadingOptions*, int threads);
  OrtStatus* (*SetGlobalSpinControl)(OrtThreadingOptions*, int allow_spinning);
  OrtStatus* (*UpdateEnvWithCustomLogLevel)(OrtEnv*, int level);
  // Answers text directly instead of a status; the string belongs to the library and must not be
  // freed.
  const char* (*GetBuildInfoString)();
};

}  // namespace velmora::onnxruntime::abi
