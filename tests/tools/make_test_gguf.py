#!/usr/bin/python3
"""Writes the tiny language models that the llama-helper tests run.

Usage: make_test_gguf.py OUTPUT_DIR

Both are GGUF version 3 files of a "llama"-architecture model with a SentencePiece-style
vocabulary (unknown, begin and end tokens, the 256 byte tokens, four turn markers as
control tokens, a few ordinary pieces), all weights 32-bit floats:

- random.gguf: random weights (E 32, 4 heads, 2 layers, F 64, trained context 512).
  Its output is arbitrary bytes, byte tokens among them, so rarely valid UTF-8.
- scripted.gguf (E 64, 4 heads, 1 layer, F 32, trained context 4096): every attention
  and feed-forward weight is zero, so the hidden state after the last layer is the
  current token's embedding and the next token depends on the current one alone. The
  tokens of SUCCESSORS get orthonormal embeddings, and the output row of token j is
  8 times the embedding of the token that must come before j (zero for every other
  token). After normalisation the successor scores 64 and every other token 0, so even
  at temperature 1 the model follows the table:
    line feed -> " Meeting" -> " notes" -> ":" -> " all" -> " good" -> "." -> <end_of_turn>
  so a prompt that ends in a line feed answers " Meeting notes: all good." and ends;
  and "#" -> " tick" -> "#" -> ... never ends by itself.
- scripted_long.gguf: the scripted model with a trained context of 131,072 tokens, for
  generations that run long enough to be interrupted.

Nothing here is downloaded; the files are made anew at build time.
"""

import os
import random
import struct
import sys

GGUF_MAGIC = b"GGUF"
GGUF_VERSION = 3
ALIGNMENT = 32

# Key value types.
T_UINT32, T_INT32, T_FLOAT32, T_STRING, T_ARRAY = 4, 5, 6, 8, 9
# Token types.
NORMAL, UNKNOWN, CONTROL, BYTE = 1, 2, 3, 6

SPACE = "\u2581"  # how the vocabulary writes a leading space
CONTROL_TOKENS = ["<start_of_turn>", "<end_of_turn>", "<|turn>", "<turn|>"]
PIECES = [SPACE + "Meeting", SPACE + "notes", ":", SPACE + "all", SPACE + "good", ".", SPACE + "tick"]

SUCCESSORS = [
    ("<0x0A>", SPACE + "Meeting"),
    (SPACE + "Meeting", SPACE + "notes"),
    (SPACE + "notes", ":"),
    (":", SPACE + "all"),
    (SPACE + "all", SPACE + "good"),
    (SPACE + "good", "."),
    (".", "<end_of_turn>"),
    ("<0x23>", SPACE + "tick"),
    (SPACE + "tick", "<0x23>"),
]


def vocabulary(extra_pieces=0):
    tokens = [("<unk>", UNKNOWN), ("<s>", CONTROL), ("</s>", CONTROL)]
    tokens += [("<0x%02X>" % b, BYTE) for b in range(256)]
    tokens += [(t, CONTROL) for t in CONTROL_TOKENS]
    tokens += [(p, NORMAL) for p in PIECES]
    tokens += [(SPACE + "w%d" % i, NORMAL) for i in range(extra_pieces)]
    return tokens


class Writer:
    def __init__(self):
        self.keys = []
        self.tensors = []

    def key(self, name, kind, value):
        self.keys.append((name, kind, value))

    def tensor(self, name, dims, values):
        count = 1
        for d in dims:
            count *= d
        assert len(values) == count, name
        self.tensors.append((name, dims, values))

    @staticmethod
    def _string(text):
        data = text.encode("utf-8")
        return struct.pack("<Q", len(data)) + data

    def _value(self, kind, value):
        if kind == T_UINT32:
            return struct.pack("<I", value)
        if kind == T_INT32:
            return struct.pack("<i", value)
        if kind == T_FLOAT32:
            return struct.pack("<f", value)
        if kind == T_STRING:
            return self._string(value)
        element_kind, items = value
        out = struct.pack("<IQ", element_kind, len(items))
        return out + b"".join(self._value(element_kind, item) for item in items)

    def write(self, path):
        out = bytearray()
        out += GGUF_MAGIC + struct.pack("<IQQ", GGUF_VERSION, len(self.tensors), len(self.keys))
        for name, kind, value in self.keys:
            out += self._string(name) + struct.pack("<I", kind) + self._value(kind, value)
        offset = 0
        blobs = []
        for name, dims, values in self.tensors:
            out += self._string(name) + struct.pack("<I", len(dims))
            out += b"".join(struct.pack("<Q", d) for d in dims)
            out += struct.pack("<IQ", 0, offset)  # type 0: F32
            blob = struct.pack("<%df" % len(values), *values)
            blob += b"\0" * (-len(blob) % ALIGNMENT)
            blobs.append(blob)
            offset += len(blob)
        out += b"\0" * (-len(out) % ALIGNMENT)
        for blob in blobs:
            out += blob
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(out)
        os.replace(tmp, path)


def model(path, *, embed, heads, layers, ffn, context, tokens, token_embd, output, layer_weights):
    w = Writer()
    w.key("general.architecture", T_STRING, "llama")
    w.key("general.name", T_STRING, os.path.splitext(os.path.basename(path))[0])
    w.key("llama.context_length", T_UINT32, context)
    w.key("llama.embedding_length", T_UINT32, embed)
    w.key("llama.block_count", T_UINT32, layers)
    w.key("llama.feed_forward_length", T_UINT32, ffn)
    w.key("llama.attention.head_count", T_UINT32, heads)
    w.key("llama.attention.head_count_kv", T_UINT32, heads)
    w.key("llama.attention.layer_norm_rms_epsilon", T_FLOAT32, 1e-5)
    w.key("tokenizer.ggml.model", T_STRING, "llama")
    w.key("tokenizer.ggml.tokens", T_ARRAY, (T_STRING, [t for t, _ in tokens]))
    scores = [0.0 if kind != NORMAL else -float(i) for i, (_, kind) in enumerate(tokens)]
    w.key("tokenizer.ggml.scores", T_ARRAY, (T_FLOAT32, scores))
    w.key("tokenizer.ggml.token_type", T_ARRAY, (T_INT32, [kind for _, kind in tokens]))
    w.key("tokenizer.ggml.bos_token_id", T_UINT32, 1)
    w.key("tokenizer.ggml.eos_token_id", T_UINT32, 2)
    w.key("tokenizer.ggml.unknown_token_id", T_UINT32, 0)
    vocab = len(tokens)
    w.tensor("token_embd.weight", [embed, vocab], token_embd)
    w.tensor("output_norm.weight", [embed], [1.0] * embed)
    w.tensor("output.weight", [embed, vocab], output)
    for n in range(layers):
        get = lambda name, count: layer_weights(n, name, count)
        w.tensor("blk.%d.attn_norm.weight" % n, [embed], [1.0] * embed)
        for name in ("attn_q", "attn_k", "attn_v", "attn_output"):
            w.tensor("blk.%d.%s.weight" % (n, name), [embed, embed], get(name, embed * embed))
        w.tensor("blk.%d.ffn_norm.weight" % n, [embed], [1.0] * embed)
        w.tensor("blk.%d.ffn_gate.weight" % n, [embed, ffn], get("ffn_gate", embed * ffn))
        w.tensor("blk.%d.ffn_up.weight" % n, [embed, ffn], get("ffn_up", embed * ffn))
        w.tensor("blk.%d.ffn_down.weight" % n, [ffn, embed], get("ffn_down", ffn * embed))
    w.write(path)


def unit_vector(rng, size):
    v = [rng.gauss(0.0, 1.0) for _ in range(size)]
    norm = sum(x * x for x in v) ** 0.5
    return [x / norm for x in v]


def random_model(path):
    rng = random.Random(7)
    embed, ffn, tokens = 32, 64, vocabulary(extra_pieces=32)
    vocab = len(tokens)
    gauss = lambda count, scale: [rng.gauss(0.0, scale) for _ in range(count)]
    model(path, embed=embed, heads=4, layers=2, ffn=ffn, context=512, tokens=tokens,
          token_embd=gauss(embed * vocab, 0.5), output=gauss(embed * vocab, 0.5),
          layer_weights=lambda n, name, count: gauss(count, 0.2))


def scripted_model(path, context):
    rng = random.Random(11)
    embed, ffn, tokens = 64, 32, vocabulary()
    index = {t: i for i, (t, _) in enumerate(tokens)}
    chain = []
    for before, after in SUCCESSORS:
        for t in (before, after):
            if t not in chain:
                chain.append(t)
    assert len(chain) <= embed
    embeddings = [unit_vector(rng, embed) for _ in tokens]
    for k, t in enumerate(chain):
        embeddings[index[t]] = [1.0 if i == k else 0.0 for i in range(embed)]
    rows = [[0.0] * embed for _ in tokens]
    for before, after in SUCCESSORS:
        assert not any(rows[index[after]]), "one predecessor per token"
        rows[index[after]] = [8.0 * x for x in embeddings[index[before]]]
    flat = lambda matrix: [x for row in matrix for x in row]
    model(path, embed=embed, heads=4, layers=1, ffn=ffn, context=context, tokens=tokens,
          token_embd=flat(embeddings), output=flat(rows),
          layer_weights=lambda n, name, count: [0.0] * count)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_test_gguf.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    random_model(os.path.join(out, "random.gguf"))
    scripted_model(os.path.join(out, "scripted.gguf"), 4096)
    scripted_model(os.path.join(out, "scripted_long.gguf"), 131072)


if __name__ == "__main__":
    main()
