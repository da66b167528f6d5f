#!/usr/bin/python3
"""Writes a whisper.cpp model of base's shape with random weights, for benchmarks.

Usage: random_model.py TOKENIZER_DIR OUT [SEED]

TOKENIZER_DIR holds the vocabulary (multilingual.tiktoken) and the mel filters
(mel_filters.npz) of whisper's own tokenizer files. OUT gets a ggml file as whisper.cpp
reads it: the magic, base's hyper-parameters (a multilingual vocabulary of 51865, six
layers of 512 on either side, 80 mel bands, weights in 16-bit floats), the 80 mel
filters, the 50257 vocabulary entries as their raw bytes, then every tensor of the
encoder and the decoder as name, shape and data. The weights are drawn from a seeded
normal distribution (the layer norms start at one and every bias at zero), so the
encoder and the decoder do the full work of base on every segment, and the same seed
gives the same file byte for byte. What such a model hears is noise: it is there to
measure how the work is ordered and how long it takes, not what it finds.

Run with Debian's python3 (python3-numpy).
"""
import base64
import struct
import sys
from pathlib import Path

import numpy as np

N_VOCAB = 51865
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
STATE = 512
HEADS = 8
LAYERS = 6
N_MELS = 80


def tensors():
    """(name, numpy shape, 16-bit) of every tensor, in the order whisper.cpp's converter writes."""
    out = [
        ("encoder.positional_embedding", (N_AUDIO_CTX, STATE), False),
        ("encoder.conv1.weight", (STATE, N_MELS, 3), True),
        ("encoder.conv1.bias", (STATE, 1), False),
        ("encoder.conv2.weight", (STATE, STATE, 3), True),
        ("encoder.conv2.bias", (STATE, 1), False),
    ]

    def block(prefix, cross):
        parts = [("attn", "attn_ln")] + ([("cross_attn", "cross_attn_ln")] if cross else [])
        for attn, ln in parts:
            out.append((f"{prefix}.{attn}.query.weight", (STATE, STATE), True))
            out.append((f"{prefix}.{attn}.query.bias", (STATE,), False))
            out.append((f"{prefix}.{attn}.key.weight", (STATE, STATE), True))
            out.append((f"{prefix}.{attn}.value.weight", (STATE, STATE), True))
            out.append((f"{prefix}.{attn}.value.bias", (STATE,), False))
            out.append((f"{prefix}.{attn}.out.weight", (STATE, STATE), True))
            out.append((f"{prefix}.{attn}.out.bias", (STATE,), False))
            out.append((f"{prefix}.{ln}.weight", (STATE,), False))
            out.append((f"{prefix}.{ln}.bias", (STATE,), False))
        out.append((f"{prefix}.mlp.0.weight", (4 * STATE, STATE), True))
        out.append((f"{prefix}.mlp.0.bias", (4 * STATE,), False))
        out.append((f"{prefix}.mlp.2.weight", (STATE, 4 * STATE), True))
        out.append((f"{prefix}.mlp.2.bias", (STATE,), False))
        out.append((f"{prefix}.mlp_ln.weight", (STATE,), False))
        out.append((f"{prefix}.mlp_ln.bias", (STATE,), False))

    for layer in range(LAYERS):
        block(f"encoder.blocks.{layer}", cross=False)
    out.append(("encoder.ln_post.weight", (STATE,), False))
    out.append(("encoder.ln_post.bias", (STATE,), False))
    out.append(("decoder.token_embedding.weight", (N_VOCAB, STATE), True))
    out.append(("decoder.positional_embedding", (N_TEXT_CTX, STATE), False))
    for layer in range(LAYERS):
        block(f"decoder.blocks.{layer}", cross=True)
    out.append(("decoder.ln.weight", (STATE,), False))
    out.append(("decoder.ln.bias", (STATE,), False))
    return out


def values(rng, name, shape):
    if name.endswith(("ln.weight", "ln_post.weight")):  # the layer norms
        return np.ones(shape, dtype=np.float32)
    if name.endswith(".bias"):
        return np.zeros(shape, dtype=np.float32)
    return rng.normal(0.0, 0.02, size=shape).astype(np.float32)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[2])
    assets, out = Path(sys.argv[1]), Path(sys.argv[2])
    rng = np.random.default_rng(int(sys.argv[3]) if len(sys.argv) == 4 else 1)
    with np.load(assets / "mel_filters.npz") as f:
        filters = f[f"mel_{N_MELS}"].astype(np.float32)
    vocabulary = []
    for line in (assets / "multilingual.tiktoken").read_bytes().splitlines():
        if line:
            token, _rank = line.split()
            vocabulary.append(base64.b64decode(token))
    part = out.with_name(out.name + ".part")
    with part.open("wb") as f:
        f.write(struct.pack("i", 0x67676D6C))
        f.write(struct.pack("11i", N_VOCAB, N_AUDIO_CTX, STATE, HEADS, LAYERS, N_TEXT_CTX, STATE,
                            HEADS, LAYERS, N_MELS, 1))
        f.write(struct.pack("ii", *filters.shape))
        f.write(filters.tobytes())
        f.write(struct.pack("i", len(vocabulary)))
        for token in vocabulary:
            f.write(struct.pack("i", len(token)))
            f.write(token)
        for name, shape, half in tensors():
            data = values(rng, name, shape)
            if half:
                data = data.astype(np.float16)
            encoded = name.encode()
            f.write(struct.pack("iii", len(shape), len(encoded), 1 if half else 0))
            for size in reversed(shape):
                f.write(struct.pack("i", size))
            f.write(encoded)
            f.write(data.tobytes())
    part.rename(out)


if __name__ == "__main__":
    main()
