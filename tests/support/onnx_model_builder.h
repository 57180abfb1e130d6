// Writes small ONNX models (the protobuf bytes) for tests, with no ONNX tooling:
// graph inputs and outputs, nodes with attributes, initializers and custom metadata.
// IR version 8 and opset 17.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::testing::onnx {

// Element types as ONNX numbers them.
inline constexpr int kFloat = 1;
inline constexpr int kInt32 = 6;
inline constexpr int kInt64 = 7;

// One dimension of a declared shape: a fixed size, or a named free one.
struct Dim {
  std::int64_t value = -1;
  std::string param;
  static Dim fixed(std::int64_t v) { return {v, {}}; }
  static Dim named(std::string name) { return {-1, std::move(name)}; }
};

struct Attribute {
  enum Kind { Float = 1, Int = 2, String = 3, Ints = 7 };
  std::string name;
  Kind kind = Int;
  float f = 0;
  std::int64_t i = 0;
  std::string s;
  std::vector<std::int64_t> ints;
};
Attribute attr_int(std::string name, std::int64_t v);
Attribute attr_ints(std::string name, std::vector<std::int64_t> v);

class ModelBuilder {
 public:
  ModelBuilder& producer(std::string name);
  // An empty `shape` declares a rank-0 tensor (a scalar).
  ModelBuilder& input(std::string name, int elem_type, std::vector<Dim> shape);
  ModelBuilder& output(std::string name, int elem_type, std::vector<Dim> shape);
  ModelBuilder& node(std::string op_type, std::vector<std::string> inputs, std::vector<std::string> outputs,
                     std::vector<Attribute> attributes = {});
  ModelBuilder& initializer(std::string name, std::vector<std::int64_t> dims, std::vector<float> values);
  ModelBuilder& metadata(std::string key, std::string value);

  // The serialised ModelProto.
  std::string bytes() const;

 private:
  struct ValueDecl {
    std::string name;
    int elem_type;
    std::vector<Dim> shape;
  };
  static constexpr std::int64_t kIrVersion = 8;
  static constexpr std::int64_t kOpset = 17;
  std::string producer_ = "velmora-tests";
  std::vector<ValueDecl> inputs_, outputs_;
  std::vector<std::string> nodes_, initializers_;
  std::vector<std::pair<std::string, std::string>> metadata_;
  int node_count_ = 0;
};

}  // namespace velmora::testing::onnx
