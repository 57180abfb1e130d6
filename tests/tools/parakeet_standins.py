#!/usr/bin/python3
"""Writes the small stand-in speech models that the engine tests run.

Usage: parakeet_standins.py OUTPUT_DIR

The stand-ins have the network names, element types and shapes of the real models
but compute something a test can predict:

- nemo128.onnx cuts the waveform into frames of FRAME values (a frame's samples
  become its feature values; samples after the last whole frame are dropped) and
  takes the feature lengths from "waveforms_lens" divided by FRAME.
- encoder-model.int8.onnx passes the features through as a true [B, D, T] output
  (D = FRAME) and the lengths from "length".
- decoder_joint-model.int8.onnx reads a frame as VOCAB_SIZE token scores followed by
  DURATION_LANES duration scores (lane k: move on k frames). It scores token j of a
  step as
      frame[j] + BIAS[target][j] + (5 if state_1[0,0,0] == 3 and j == 7 else 0)
  where BIAS[x] lowers the ids 0..x by 100 after token x (never the blank; nothing
  after the blank), and duration k as
      frame[VOCAB_SIZE + k] + (1000 if target == 6 and k == 2 else 0)
  (after token 6 every step moves on 2 frames). Both states grow by one each step.
  The output is rank 4, and one extra output is unused.
- vocab.txt: ids 0..10 with gaps at 4 and 9, the blank last.

So the test audio is simply a list of per-frame token and duration scores.

Besides the good set (OUTPUT_DIR/good) it writes:
- OUTPUT_DIR/plain/decoder_joint-model.int8.onnx: the good decoder-joint without the
  duration scores (a plain transducer), to put in place of the good one;
- OUTPUT_DIR/metronome: a set whose frames are 1280 samples (80 ms, as the real
  models') and whose joint network, whatever it hears, answers " hello" and "move on
  4 frames"; OUTPUT_DIR/metronome-manifest.json is the test manifest with this set as
  the first speech model;
- negative stand-ins (OUTPUT_DIR/neg, one file each) and a test manifest
  (OUTPUT_DIR/manifest.json) whose first speech model is the good set and whose second
  is the good set with an encoder that is not a model; a third entry is a summary model
  (kind gguf, OUTPUT_DIR/summary/standin-summary.gguf), for the commands that must
  refuse a model of the other kind.
"""

import hashlib
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

VOCAB_SIZE = 11
DURATION_LANES = 5
FRAME = VOCAB_SIZE + DURATION_LANES  # values a frame = scores a step = encoder width D
BLANK = 10
LONG_STEP_TOKEN = 6   # after this token every step moves on LONG_STEP frames
LONG_STEP = 2
LONG_STEP_SCORE = 1000.0
METRONOME_FRAME = 1280  # 80 ms at 16 kHz
METRONOME_TOKEN = 1
METRONOME_STEP = 4
SUPPRESS = -100.0
STATE_BONUS_TOKEN = 7
STATE_BONUS_COUNT = 3.0
STATE_BONUS = 5.0

VOCAB_LINES = [
    ("<unk>", 0),
    ("\u2581hello", 1),
    ("\u2581world", 2),
    ("\u2581,", 3),
    ("\u2581again", 5),
    ("\u2581\u00fcber", 6),
    ("s", 7),
    (".", 8),
    ("<blk>", 10),
]

HOST = "models.example.test"
REVISION = "0123456789abcdef0123456789abcdef01234567"
FILES = ["encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"]


def const_i64(name, values):
    return helper.make_node("Constant", [], [name],
                            value=numpy_helper.from_array(np.array(values, dtype=np.int64), name))


def const_f32(name, array):
    return helper.make_node("Constant", [], [name],
                            value=numpy_helper.from_array(np.asarray(array, dtype=np.float32), name))


def save(graph, path):
    model = helper.make_model(graph, producer_name="velmora-standins",
                              opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def preprocessor(path, features_type=TensorProto.FLOAT, with_lengths=True, frame=FRAME, average=False):
    """Frames of `frame` samples; each frame's samples are its features, or with
    `average` their mean is its one feature."""
    width = 1 if average else frame
    nodes = [
        helper.make_node("Shape", ["waveforms"], ["shape"]),
        const_i64("one", 1),
        helper.make_node("Gather", ["shape", "one"], ["n"], axis=0),
        const_i64("frame", frame),
        helper.make_node("Div", ["n", "frame"], ["t"]),
        helper.make_node("Mul", ["t", "frame"], ["used"]),
        const_i64("axes_0", [0]),
        helper.make_node("Unsqueeze", ["used", "axes_0"], ["end"]),
        const_i64("start", [0]),
        const_i64("axes_1", [1]),
        helper.make_node("Slice", ["waveforms", "start", "end", "axes_1"], ["whole"]),
        const_i64("frames_shape", [0, -1, frame]),
        helper.make_node("Reshape", ["whole", "frames_shape"], ["frames"]),
    ]
    if average:
        nodes.append(helper.make_node("ReduceMean", ["frames"], ["by_frame"], axes=[2], keepdims=1))
    else:
        nodes.append(helper.make_node("Identity", ["frames"], ["by_frame"]))
    nodes.append(helper.make_node("Transpose", ["by_frame"], ["features_f32"], perm=[0, 2, 1]))
    if features_type == TensorProto.FLOAT:
        nodes.append(helper.make_node("Identity", ["features_f32"], ["features"]))
    else:
        nodes.append(helper.make_node("Cast", ["features_f32"], ["features"], to=features_type))
    outputs = [helper.make_tensor_value_info("features", features_type, ["B", width, "T"])]
    if with_lengths:
        nodes.append(helper.make_node("Div", ["waveforms_lens", "frame"], ["features_lens"]))
        outputs.append(helper.make_tensor_value_info("features_lens", TensorProto.INT64, ["B"]))
    graph = helper.make_graph(
        nodes, "nemo128_standin",
        [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["B", "N"]),
         helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["B"])],
        outputs)
    save(graph, path)


def encoder(path, with_lengths=True, width=FRAME):
    nodes = [helper.make_node("Identity", ["audio_signal"], ["outputs"])]
    outputs = [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", width, "T"])]
    if with_lengths:
        nodes.append(helper.make_node("Identity", ["length"], ["encoded_lengths"]))
        outputs.append(helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"]))
    graph = helper.make_graph(
        nodes, "encoder_standin",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", width, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        outputs)
    save(graph, path)


def bias_table():
    table = np.zeros((VOCAB_SIZE, VOCAB_SIZE), dtype=np.float32)
    for target in range(VOCAB_SIZE):
        if target == BLANK:
            continue
        for j in range(target + 1):
            if j != BLANK:
                table[target, j] = SUPPRESS
    return table


def duration_table():
    table = np.zeros((VOCAB_SIZE, DURATION_LANES), dtype=np.float32)
    table[LONG_STEP_TOKEN, LONG_STEP] = LONG_STEP_SCORE
    return table


def decoder_joint(path, variant="good"):
    """variant: good, plain (no duration scores), missing_state_input, sequence_state,
    missing_output, rank2_state_output, symbolic_state_width."""
    bonus = np.zeros((1, 1, VOCAB_SIZE), dtype=np.float32)
    bonus[0, 0, STATE_BONUS_TOKEN] = STATE_BONUS
    lanes = VOCAB_SIZE if variant == "plain" else FRAME

    state_1 = "input_states_1"
    state_2 = "input_states_2"
    nodes = []
    inputs = [
        helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, FRAME, 1]),
        helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
        helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
    ]
    if variant == "sequence_state":
        inputs.append(helper.make_tensor_sequence_value_info("input_states_1", TensorProto.FLOAT, None))
        nodes += [const_i64("first", 0),
                  helper.make_node("SequenceAt", ["input_states_1", "first"], ["state_1_tensor"])]
        state_1 = "state_1_tensor"
    elif variant == "symbolic_state_width":
        inputs.append(helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, "batch", "width"]))
    else:
        inputs.append(helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, "batch", 3]))
    if variant == "missing_state_input":
        nodes.append(const_f32("zero_state_2", np.zeros((1, 1, 5))))
        state_2 = "zero_state_2"
    else:
        inputs.append(helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [1, "batch", 5]))

    nodes += [
        const_i64("row_shape", [1, 1, FRAME]),
        helper.make_node("Reshape", ["encoder_outputs", "row_shape"], ["frame"]),
        const_i64("lane_axis", [2]),
        const_i64("tokens_from", [0]),
        const_i64("tokens_to", [VOCAB_SIZE]),
        helper.make_node("Slice", ["frame", "tokens_from", "tokens_to", "lane_axis"], ["token_lanes"]),
        const_f32("bias_table", bias_table()),
        helper.make_node("Gather", ["bias_table", "targets"], ["bias"], axis=0),
        const_i64("zeros3", [0, 0, 0]),
        const_i64("ones3", [1, 1, 1]),
        helper.make_node("Slice", [state_1, "zeros3", "ones3"], ["state_value"]),
        const_f32("bonus_count", np.array(STATE_BONUS_COUNT)),
        helper.make_node("Equal", ["state_value", "bonus_count"], ["bonus_on"]),
        helper.make_node("Cast", ["bonus_on"], ["bonus_scale"], to=TensorProto.FLOAT),
        const_f32("bonus_lane", bonus),
        helper.make_node("Mul", ["bonus_scale", "bonus_lane"], ["bonus"]),
        helper.make_node("Add", ["token_lanes", "bias"], ["biased"]),
        helper.make_node("Add", ["biased", "bonus"], ["tokens"]),
    ]
    if variant == "plain":
        nodes.append(helper.make_node("Identity", ["tokens"], ["joint"]))
    else:
        nodes += [
            const_i64("durations_to", [FRAME]),
            helper.make_node("Slice", ["frame", "tokens_to", "durations_to", "lane_axis"], ["duration_lanes"]),
            const_f32("duration_table", duration_table()),
            helper.make_node("Gather", ["duration_table", "targets"], ["duration_bias"], axis=0),
            helper.make_node("Add", ["duration_lanes", "duration_bias"], ["durations"]),
            helper.make_node("Concat", ["tokens", "durations"], ["joint"], axis=2),
        ]
    nodes += [
        const_i64("out_shape", [1, 1, 1, lanes]),
        helper.make_node("Reshape", ["joint", "out_shape"], ["outputs"]),
        const_f32("step", np.array(1.0)),
        helper.make_node("Add", [state_1, "step"], ["next_state_1"]),
        helper.make_node("Add", [state_2, "step"], ["output_states_2"]),
        helper.make_node("Identity", ["target_length"], ["unused_extra"]),
    ]
    outputs = [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, lanes])]
    if variant == "rank2_state_output":
        nodes += [const_i64("flat_state", [2, 3]),
                  helper.make_node("Reshape", ["next_state_1", "flat_state"], ["output_states_1"])]
        outputs.append(helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, 3]))
    else:
        nodes.append(helper.make_node("Identity", ["next_state_1"], ["output_states_1"]))
        width = "width" if variant == "symbolic_state_width" else 3
        outputs.append(helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, "batch", width]))
    if variant != "missing_output":
        outputs.append(helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [1, "batch", 5]))
    outputs.append(helper.make_tensor_value_info("unused_extra", TensorProto.INT32, [1]))
    graph = helper.make_graph(nodes, "decoder_joint_standin", inputs, outputs)
    save(graph, path)


def metronome_decoder_joint(path):
    """Whatever the frame, the target and the states: METRONOME_TOKEN scores 10, the
    blank 0, the other tokens -20; duration METRONOME_STEP scores 10, the others 0."""
    scores = np.full((1, 1, 1, FRAME), -20.0, dtype=np.float32)
    scores[..., BLANK] = 0.0
    scores[..., METRONOME_TOKEN] = 10.0
    scores[..., VOCAB_SIZE:] = 0.0
    scores[..., VOCAB_SIZE + METRONOME_STEP] = 10.0
    nodes = [
        const_f32("scores", scores),
        helper.make_node("Identity", ["scores"], ["outputs"]),
        const_f32("step", np.array(1.0)),
        helper.make_node("Add", ["input_states_1", "step"], ["output_states_1"]),
        helper.make_node("Add", ["input_states_2", "step"], ["output_states_2"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder_joint_metronome",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, 1, 1]),
         helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, "batch", 3]),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [1, "batch", 5])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, FRAME]),
         helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, "batch", 3]),
         helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [1, "batch", 5])])
    save(graph, path)


def vocabulary(path):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for token, token_id in VOCAB_LINES:
            f.write(f"{token} {token_id}\n")


def garbage(path):
    # Begins like a model (field 1, varint) so that it passes the format check.
    data = bytes([0x08, 0x07]) + bytes((i * 37 + 11) % 251 for i in range(600))
    with open(path, "wb") as f:
        f.write(data)


def file_entry(model_id, folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        data = f.read()
    return {
        "filename": name,
        "url": f"https://{HOST}/standins/{model_id}/resolve/{REVISION}/{name}",
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
        "format": "text" if name.endswith(".txt") else "onnx",
    }


def model_entry(model_id, sources):
    return {
        "name": model_id,
        "displayName": model_id,
        "kind": "parakeet",
        "sourceRepository": f"https://{HOST}/standins/{model_id}",
        "sourceRevision": REVISION,
        "license": "CC-BY-4.0",
        "licenseUrl": "https://creativecommons.org/licenses/by/4.0/",
        "sourceAttribution": "test stand-in",
        "files": [file_entry(model_id, sources[name], name) for name in FILES],
    }


SUMMARY_MODEL = "standin-summary"
SUMMARY_FILE = "standin-summary.gguf"


def summary_entry(folder):
    with open(os.path.join(folder, SUMMARY_FILE), "rb") as f:
        data = f.read()
    return {
        "name": SUMMARY_MODEL,
        "displayName": SUMMARY_MODEL,
        "kind": "gguf",
        "sourceRepository": f"https://{HOST}/standins/{SUMMARY_MODEL}",
        "sourceRevision": REVISION,
        "license": "Apache-2.0",
        "licenseUrl": "https://www.apache.org/licenses/LICENSE-2.0",
        "sourceAttribution": "test stand-in",
        "files": [{
            "filename": SUMMARY_FILE,
            "url": f"https://{HOST}/standins/{SUMMARY_MODEL}/resolve/{REVISION}/{SUMMARY_FILE}",
            "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest(),
            "format": "gguf",
        }],
    }


def main():
    out = sys.argv[1]
    good = os.path.join(out, "good")
    neg = os.path.join(out, "neg")
    os.makedirs(good, exist_ok=True)
    os.makedirs(neg, exist_ok=True)

    preprocessor(os.path.join(good, "nemo128.onnx"))
    encoder(os.path.join(good, "encoder-model.int8.onnx"))
    decoder_joint(os.path.join(good, "decoder_joint-model.int8.onnx"))
    vocabulary(os.path.join(good, "vocab.txt"))

    plain = os.path.join(out, "plain")
    os.makedirs(plain, exist_ok=True)
    decoder_joint(os.path.join(plain, "decoder_joint-model.int8.onnx"), "plain")

    metronome = os.path.join(out, "metronome")
    os.makedirs(metronome, exist_ok=True)
    preprocessor(os.path.join(metronome, "nemo128.onnx"), frame=METRONOME_FRAME, average=True)
    encoder(os.path.join(metronome, "encoder-model.int8.onnx"), width=1)
    metronome_decoder_joint(os.path.join(metronome, "decoder_joint-model.int8.onnx"))
    vocabulary(os.path.join(metronome, "vocab.txt"))

    for variant in ["missing_state_input", "sequence_state", "missing_output", "rank2_state_output",
                    "symbolic_state_width"]:
        decoder_joint(os.path.join(neg, f"decoder_{variant}.onnx"), variant)
    preprocessor(os.path.join(neg, "preprocessor_double_features.onnx"), features_type=TensorProto.DOUBLE)
    preprocessor(os.path.join(neg, "preprocessor_missing_lengths.onnx"), with_lengths=False)
    encoder(os.path.join(neg, "encoder_missing_lengths.onnx"), with_lengths=False)
    garbage(os.path.join(neg, "garbage.onnx"))

    # The second model's encoder is the garbage file under the encoder's name.
    broken = os.path.join(out, "broken_encoder")
    os.makedirs(broken, exist_ok=True)
    with open(os.path.join(neg, "garbage.onnx"), "rb") as src, \
            open(os.path.join(broken, "encoder-model.int8.onnx"), "wb") as dst:
        dst.write(src.read())
    v2_sources = {name: good for name in FILES}
    v2_sources["encoder-model.int8.onnx"] = broken

    summary = os.path.join(out, "summary")
    os.makedirs(summary, exist_ok=True)
    with open(os.path.join(summary, SUMMARY_FILE), "wb") as f:
        f.write(b"GGUF" + bytes([3, 0, 0, 0]) + bytes(24))

    for name, first in [("manifest.json", good), ("metronome-manifest.json", metronome)]:
        manifest = {
            "schemaVersion": 1,
            "models": [
                model_entry("parakeet-tdt-0.6b-v3-int8", {file: first for file in FILES}),
                model_entry("parakeet-tdt-0.6b-v2-int8", v2_sources),
                summary_entry(summary),
            ],
        }
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            json.dump(manifest, f, indent=2)


if __name__ == "__main__":
    main()
