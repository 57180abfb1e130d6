/*
 * Serialises an ONNX model by hand in protobuf wire format. Each nested message is built as its
 * own string first, because its length goes ahead of its bytes, so encoding runs from the
 * innermost message outwards. Nodes and initializers are encoded as they are added, while the
 * producer, inputs, outputs and metadata stay plain values until `bytes` puts the graph together
 * and wraps it in the model.
 */
#include "support/onnx_model_builder.h"

#include <cstring>

namespace velmora::testing::onnx {

namespace {

// Protobuf wire format: varints, length-delimited fields and 32-bit floats.
void put_varint(std::string& out, std::uint64_t v) {
  // Seven bits per byte, lowest group first, with the high bit set on all but the last byte: 300
  // becomes 0xac 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
// The field number sits above the three bits of the wire type. Field 1 with wire type 2 gives
// 0x0a; field 20 with wire type 0 gives 160, which as a varint takes two bytes, 0xa0 0x01.
void put_key(std::string& out, int field, int wire) { put_varint(out, (static_cast<std::uint64_t>(field) << 3) | wire); }
void put_int(std::string& out, int field, std::int64_t v) {
  put_key(out, field, 0);
  // A negative value wraps to a large unsigned one and takes ten bytes, which is how protobuf
  // writes a negative int64.
  put_varint(out, static_cast<std::uint64_t>(v));
}
void put_bytes(std::string& out, int field, const std::string& bytes) {
  put_key(out, field, 2);
  put_varint(out, bytes.size());
  out += bytes;
}
void put_float(std::string& out, int field, float f) {
  put_key(out, field, 5);
  char raw[4];
  // Copies the bytes in the host's order, which is protobuf's order on a little-endian machine.
  std::memcpy(raw, &f, 4);
  out.append(raw, 4);
}

// ValueInfoProto { name = 1, type = 2 }; TypeProto { tensor_type = 1 };
// TypeProto.Tensor { elem_type = 1, shape = 2 }; TensorShapeProto { dim = 1 };
// Dimension { dim_value = 1, dim_param = 2 }.
std::string value_info(const std::string& name, int elem_type, const std::vector<Dim>& shape) {
  std::string shape_msg;
  for (const auto& d : shape) {
    std::string dim;
    if (d.value >= 0) put_int(dim, 1, d.value);
    else if (!d.param.empty()) put_bytes(dim, 2, d.param);
    // Written even when `dim` is empty (neither size nor name), so that the dimension still counts
    // towards the rank. A size of 0 is a fixed size.
    put_bytes(shape_msg, 1, dim);
  }
  std::string tensor;
  put_int(tensor, 1, elem_type);
  // An empty shape is written too: it declares a scalar, whereas leaving the field out would
  // declare an unknown rank.
  put_bytes(tensor, 2, shape_msg);
  std::string type;
  put_bytes(type, 1, tensor);
  std::string out;
  put_bytes(out, 1, name);
  put_bytes(out, 2, type);
  return out;
}

}  // namespace

Attribute attr_int(std::string name, std::int64_t v) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Attribute::Int;
  a.i = v;
  return a;
}
Attribute attr_ints(std::string name, std::vector<std::int64_t> v) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Attribute::Ints;
  a.ints = std::move(v);
  return a;
}

ModelBuilder& ModelBuilder::producer(std::string name) { producer_ = std::move(name); return *this; }

ModelBuilder& ModelBuilder::input(std::string name, int elem_type, std::vector<Dim> shape) {
  inputs_.push_back({std::move(name), elem_type, std::move(shape)});
  return *this;
}
ModelBuilder& ModelBuilder::output(std::string name, int elem_type, std::vector<Dim> shape) {
  outputs_.push_back({std::move(name), elem_type, std::move(shape)});
  return *this;
}

// NodeProto { input = 1, output = 2, name = 3, op_type = 4, attribute = 5 };
// AttributeProto { name = 1, f = 2, i = 3, s = 4, ints = 8, type = 20 }.
ModelBuilder& ModelBuilder::node(std::string op_type, std::vector<std::string> inputs,
                                 std::vector<std::string> outputs, std::vector<Attribute> attributes) {
  std::string n;
  // Operators tell their inputs apart by position, so the order given is kept and an empty name
  // still takes its place.
  for (const auto& i : inputs) put_bytes(n, 1, i);
  for (const auto& o : outputs) put_bytes(n, 2, o);
  // The counter is shared by all operators of this builder, which keeps node names distinct: an
  // Add followed by a Mul become "Add_0" and "Mul_1".
  put_bytes(n, 3, op_type + "_" + std::to_string(node_count_++));
  put_bytes(n, 4, op_type);
  for (const auto& a : attributes) {
    std::string msg;
    put_bytes(msg, 1, a.name);
    switch (a.kind) {
      case Attribute::Float: put_float(msg, 2, a.f); break;
      case Attribute::Int: put_int(msg, 3, a.i); break;
      case Attribute::String: put_bytes(msg, 4, a.s); break;
      case Attribute::Ints:
        // One key for each value, the unpacked form of a repeated field: {2, 3} becomes 0x40 0x02
        // 0x40 0x03.
        for (auto v : a.ints) put_int(msg, 8, v);
        break;
    }
    // The enumerators carry ONNX's own numbers for attribute types, so the kind is written
    // unchanged. A new kind needs the matching number and a case above.
    put_int(msg, 20, a.kind);
    put_bytes(n, 5, msg);
  }
  nodes_.push_back(std::move(n));
  return *this;
}

// TensorProto { dims = 1, data_type = 2, name = 8, raw_data = 9 } (raw data little-endian).
ModelBuilder& ModelBuilder::initializer(std::string name, std::vector<std::int64_t> dims, std::vector<float> values) {
  std::string t;
  for (auto d : dims) put_int(t, 1, d);
  put_int(t, 2, kFloat);
  put_bytes(t, 8, name);
  // The caller must give as many values as the product of `dims`: {2, 3} needs six floats, which
  // make 24 bytes.
  put_bytes(t, 9, std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
  initializers_.push_back(std::move(t));
  return *this;
}

ModelBuilder& ModelBuilder::metadata(std::string key, std::string value) {
  metadata_.emplace_back(std::move(key), std::move(value));
  return *this;
}

// GraphProto { node = 1, name = 2, initializer = 5, input = 11, output = 12 };
// ModelProto { ir_version = 1, producer_name = 2, graph = 7, opset_import = 8,
// metadata_props = 14 }; OperatorSetIdProto { domain = 1, version = 2 }.
std::string ModelBuilder::bytes() const {
  std::string graph;
  // Nodes go out in the order they were added. ONNX wants them sorted topologically, so add a node
  // after those whose outputs it reads.
  for (const auto& n : nodes_) put_bytes(graph, 1, n);
  put_bytes(graph, 2, "test_graph");
  for (const auto& t : initializers_) put_bytes(graph, 5, t);
  for (const auto& v : inputs_) put_bytes(graph, 11, value_info(v.name, v.elem_type, v.shape));
  for (const auto& v : outputs_) put_bytes(graph, 12, value_info(v.name, v.elem_type, v.shape));

  std::string model;
  put_int(model, 1, kIrVersion);
  put_bytes(model, 2, producer_);
  put_bytes(model, 7, graph);
  std::string opset;
  put_bytes(opset, 1, "");
  put_int(opset, 2, kOpset);
  put_bytes(model, 8, opset);
  for (const auto& [k, v] : metadata_) {
    std::string entry;
    put_bytes(entry, 1, k);
    put_bytes(entry, 2, v);
    put_bytes(model, 14, entry);
  }
  return model;
}

}  // namespace velmora::testing::onnx
