#!/usr/bin/python3
"""Writes a full-size stand-in speech model for the decoding benchmark.

Usage: parakeet_bench_standin.py OUTPUT_DIR

The networks have the real model's sizes where decoding cost comes from: 1024 values
an encoder frame (one frame per 80 ms of audio), 8193 token scores plus 5 duration
scores a step, and two states of [2, 1, 640]. The weights are random (fixed seed), so
the duration scores pick moves of 0 to 4 frames alike; a bias on the blank makes the
greedy loop emit about one token for every four frames, as speech does. Written:
OUTPUT_DIR/model (the four model files) and OUTPUT_DIR/audio_60s.f32 (60 s of 16 kHz
samples, raw 32-bit little-endian floats).
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLES_PER_FRAME = 1280   # 80 ms at 16 kHz
FEATURES = 128
WIDTH = 1024               # encoder output values a frame
HIDDEN = 640
VOCAB = 8193               # tokens, the blank last
DURATIONS = 5
BLANK = VOCAB - 1
SECONDS = 60
RATE = 16000

rng = np.random.default_rng(20240601)


def weights(rows, cols):
    return (rng.standard_normal((rows, cols)) / np.sqrt(rows)).astype(np.float32)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name))


def save(graph, path):
    model = helper.make_model(graph, producer_name="velmora-bench-standin",
                              opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def preprocessor(path, w):
    nodes = [
        helper.make_node("Shape", ["waveforms"], ["shape"]),
        const("one", np.array(1, dtype=np.int64)),
        helper.make_node("Gather", ["shape", "one"], ["n"], axis=0),
        const("frame", np.array(SAMPLES_PER_FRAME, dtype=np.int64)),
        helper.make_node("Div", ["n", "frame"], ["t"]),
        helper.make_node("Mul", ["t", "frame"], ["used"]),
        const("axes_0", np.array([0], dtype=np.int64)),
        helper.make_node("Unsqueeze", ["used", "axes_0"], ["end"]),
        const("start", np.array([0], dtype=np.int64)),
        const("axes_1", np.array([1], dtype=np.int64)),
        helper.make_node("Slice", ["waveforms", "start", "end", "axes_1"], ["whole"]),
        const("frames_shape", np.array([0, -1, SAMPLES_PER_FRAME], dtype=np.int64)),
        helper.make_node("Reshape", ["whole", "frames_shape"], ["frames"]),
        const("w", w),
        helper.make_node("MatMul", ["frames", "w"], ["projected"]),
        helper.make_node("Transpose", ["projected"], ["features"], perm=[0, 2, 1]),
        helper.make_node("Div", ["waveforms_lens", "frame"], ["features_lens"]),
    ]
    graph = helper.make_graph(
        nodes, "nemo128_bench",
        [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["B", "N"]),
         helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["B", FEATURES, "T"]),
         helper.make_tensor_value_info("features_lens", TensorProto.INT64, ["B"])])
    save(graph, path)


def encoder(path, w):
    nodes = [
        helper.make_node("Transpose", ["audio_signal"], ["by_frame"], perm=[0, 2, 1]),
        const("w", w),
        helper.make_node("MatMul", ["by_frame", "w"], ["projected"]),
        helper.make_node("Tanh", ["projected"], ["activated"]),
        helper.make_node("Transpose", ["activated"], ["outputs"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes, "encoder_bench",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", FEATURES, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", WIDTH, "T"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])])
    save(graph, path)


def decoder_joint(path, w_state, w_pred, w_enc, w_out, blank_bias):
    bias = np.zeros((VOCAB + DURATIONS,), dtype=np.float32)
    bias[BLANK] = blank_bias
    nodes = [
        const("enc_shape", np.array([1, WIDTH], dtype=np.int64)),
        helper.make_node("Reshape", ["encoder_outputs", "enc_shape"], ["enc"]),
        const("flat_shape", np.array([1, 2 * HIDDEN], dtype=np.int64)),
        helper.make_node("Reshape", ["input_states_1", "flat_shape"], ["s1"]),
        helper.make_node("Reshape", ["input_states_2", "flat_shape"], ["s2"]),
        helper.make_node("Concat", ["s1", "s2"], ["states"], axis=1),
        const("w_state", w_state),
        helper.make_node("MatMul", ["states", "w_state"], ["gates"]),
        helper.make_node("Tanh", ["gates"], ["g"]),
        const("w_pred", w_pred),
        helper.make_node("MatMul", ["g", "w_pred"], ["pred"]),
        const("w_enc", w_enc),
        helper.make_node("MatMul", ["enc", "w_enc"], ["enc_proj"]),
        helper.make_node("Add", ["enc_proj", "pred"], ["joint_in"]),
        helper.make_node("Tanh", ["joint_in"], ["h"]),
        const("w_out", w_out),
        helper.make_node("MatMul", ["h", "w_out"], ["logits"]),
        const("bias", bias),
        helper.make_node("Add", ["logits", "bias"], ["scores"]),
        const("out_shape", np.array([1, 1, 1, VOCAB + DURATIONS], dtype=np.int64)),
        helper.make_node("Reshape", ["scores", "out_shape"], ["outputs"]),
        const("state_shape", np.array([2, 1, HIDDEN], dtype=np.int64)),
        helper.make_node("Reshape", ["g", "state_shape"], ["output_states_1"]),
        const("half", np.array(0.5, dtype=np.float32)),
        helper.make_node("Mul", ["input_states_2", "half"], ["kept"]),
        helper.make_node("Mul", ["output_states_1", "half"], ["fresh"]),
        helper.make_node("Add", ["kept", "fresh"], ["output_states_2"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder_joint_bench",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, WIDTH, 1]),
         helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, "batch", HIDDEN]),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, "batch", HIDDEN])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, VOCAB + DURATIONS]),
         helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, "batch", HIDDEN]),
         helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, "batch", HIDDEN])])
    save(graph, path)


CALIBRATION_FRAMES = 120
TOKENS_PER_FRAME = 0.25


def tokens_per_frame(enc_proj, w_state, w_pred, w_out, blank_bias):
    """The greedy loop of the engine over `enc_proj` (frames already projected): the
    token scores choose the token, the duration scores the frames to move on."""
    s1 = np.zeros(2 * HIDDEN, dtype=np.float32)
    s2 = np.zeros(2 * HIDDEN, dtype=np.float32)
    t, symbols, tokens = 0, 0, 0
    while t < len(enc_proj):
        g = np.tanh(np.concatenate([s1, s2]) @ w_state)
        h = np.tanh(enc_proj[t] + g @ w_pred)
        scores = h @ w_out
        scores[BLANK] += blank_bias
        best = int(np.argmax(scores[:VOCAB]))
        step = int(np.argmax(scores[VOCAB:]))
        emitted = best != BLANK
        if emitted:
            s1, s2 = g, 0.5 * s2 + 0.5 * g
            tokens += 1
            symbols += 1
        if step > 0:
            t, symbols = t + step, 0
        elif not emitted or symbols == 10:
            t, symbols = t + 1, 0
    return tokens / len(enc_proj)


def main():
    out = sys.argv[1]
    model = os.path.join(out, "model")
    os.makedirs(model, exist_ok=True)
    w_pre = weights(SAMPLES_PER_FRAME, FEATURES)
    w_encoder = weights(FEATURES, WIDTH)
    w_state = weights(4 * HIDDEN, 2 * HIDDEN)
    w_pred = weights(2 * HIDDEN, HIDDEN)
    w_enc = weights(WIDTH, HIDDEN)
    w_out = weights(HIDDEN, VOCAB + DURATIONS)
    audio = (0.5 * np.random.default_rng(11).standard_normal(SECONDS * RATE)).astype("<f4")

    # The blank bias is chosen by running the greedy loop itself over the first frames,
    # so that about one token is emitted for every four frames, as in speech.
    frames = audio[: CALIBRATION_FRAMES * SAMPLES_PER_FRAME].reshape(CALIBRATION_FRAMES, SAMPLES_PER_FRAME)
    enc_proj = np.tanh((frames @ w_pre) @ w_encoder) @ w_enc
    low, high = -20.0, 20.0
    for _ in range(12):
        middle = (low + high) / 2
        if tokens_per_frame(enc_proj, w_state, w_pred, w_out, middle) > TOKENS_PER_FRAME:
            low = middle
        else:
            high = middle
    blank_bias = (low + high) / 2

    preprocessor(os.path.join(model, "nemo128.onnx"), w_pre)
    encoder(os.path.join(model, "encoder-model.int8.onnx"), w_encoder)
    decoder_joint(os.path.join(model, "decoder_joint-model.int8.onnx"), w_state, w_pred, w_enc, w_out, blank_bias)
    with open(os.path.join(model, "vocab.txt"), "w", encoding="utf-8", newline="\n") as f:
        for token_id in range(VOCAB - 1):
            f.write(f"\u2581t{token_id} {token_id}\n")
        f.write(f"<blk> {BLANK}\n")
    audio.tofile(os.path.join(out, "audio_60s.f32"))


if __name__ == "__main__":
    main()
