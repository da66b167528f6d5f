#!/usr/bin/env python3
"""Writes a tiny whisper.cpp model (ggml file) with random weights.

Usage: make-whisper-model.py SOURCE-MODEL TIKTOKEN OUT [SEED [SHAPE]]

SOURCE-MODEL is one of whisper.cpp's own weightless models (for-tests-ggml-tiny.bin):
its mel filters are taken over. TIKTOKEN is the multilingual vocabulary (base64 token,
rank per line): its tokens are written as raw bytes, so the model yields pieces of
UTF-8 characters as a real model does. The weights are small random numbers in a
one-layer network of width 32; whisper.cpp loads the file and emits arbitrary tokens
(words, pieces of characters, timestamps, special tokens) quickly. SHAPE "base" gives
the dimensions of whisper's base model instead (for benchmarks: a decoder that does
the full work of a real one; about 300 MB). SHAPE "large-v3" gives those of large-v3
(128 mel bands from the mel_filters.npz beside TIKTOKEN, 51866 tokens, matrices in
16-bit floats as the published model has them: 3.1 GB, for measuring memory); its
weights repeat one block of random numbers, which costs the same work and memory.
"""
import array
import base64
import random
import struct
import sys

N_VOCAB = 51865  # multilingual: whisper.cpp adds the special tokens after the ranks
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
STATE = 32
HEADS = 2
LAYERS = 1
N_MELS = 80
SHAPES = {"tiny-test": (32, 2, 1), "base": (512, 8, 6), "large-v3": (1280, 20, 32)}


def mel_filters(path):
    with open(path, "rb") as f:
        header = f.read(12 * 4)
        if struct.unpack("<i", header[:4])[0] != 0x67676D6C:
            sys.exit(f"not a ggml model: {path}")
        n_mel, n_fft = struct.unpack("<ii", f.read(8))
        return n_mel, n_fft, f.read(n_mel * n_fft * 4)


def npz_filters(path, n_mel):
    """The mel filters of whisper's mel_filters.npz (float32, n_mel x 201), as bytes."""
    import zipfile
    with zipfile.ZipFile(path) as z:
        data = z.read(f"mel_{n_mel}.npy")
    if data[:6] != b"\x93NUMPY":
        sys.exit(f"not a numpy array: mel_{n_mel}.npy in {path}")
    length = struct.unpack("<H", data[8:10])[0] if data[6] == 1 else struct.unpack("<I", data[8:12])[0]
    start = (10 if data[6] == 1 else 12) + length
    header = data[start - length:start].decode()
    if "'<f4'" not in header or f"({n_mel}, 201)" not in header:
        sys.exit(f"unexpected array in {path}: {header}")
    return n_mel, 201, data[start:start + n_mel * 201 * 4]


def vocabulary(path):
    tokens = []
    with open(path, "rb") as f:
        for line in f:
            if line.strip():
                tokens.append(base64.b64decode(line.split()[0]))
    return tokens


def tensors():
    """(name, ggml dimensions) of every tensor whisper.cpp loads, in its order."""
    s, a, t = STATE, N_AUDIO_CTX, N_TEXT_CTX
    out = [
        ("encoder.positional_embedding", (s, a)),
        ("encoder.conv1.weight", (3, N_MELS, s)),
        ("encoder.conv1.bias", (1, s)),
        ("encoder.conv2.weight", (3, s, s)),
        ("encoder.conv2.bias", (1, s)),
        ("encoder.ln_post.weight", (s,)),
        ("encoder.ln_post.bias", (s,)),
    ]
    block = [
        ("mlp_ln.weight", (s,)), ("mlp_ln.bias", (s,)),
        ("mlp.0.weight", (s, 4 * s)), ("mlp.0.bias", (4 * s,)),
        ("mlp.2.weight", (4 * s, s)), ("mlp.2.bias", (s,)),
        ("attn_ln.weight", (s,)), ("attn_ln.bias", (s,)),
        ("attn.query.weight", (s, s)), ("attn.query.bias", (s,)),
        ("attn.key.weight", (s, s)),
        ("attn.value.weight", (s, s)), ("attn.value.bias", (s,)),
        ("attn.out.weight", (s, s)), ("attn.out.bias", (s,)),
    ]
    cross = [
        ("cross_attn_ln.weight", (s,)), ("cross_attn_ln.bias", (s,)),
        ("cross_attn.query.weight", (s, s)), ("cross_attn.query.bias", (s,)),
        ("cross_attn.key.weight", (s, s)),
        ("cross_attn.value.weight", (s, s)), ("cross_attn.value.bias", (s,)),
        ("cross_attn.out.weight", (s, s)), ("cross_attn.out.bias", (s,)),
    ]
    for i in range(LAYERS):
        out += [(f"encoder.blocks.{i}.{n}", d) for n, d in block]
    out += [
        ("decoder.positional_embedding", (s, t)),
        ("decoder.token_embedding.weight", (s, N_VOCAB)),
        ("decoder.ln.weight", (s,)),
        ("decoder.ln.bias", (s,)),
    ]
    for i in range(LAYERS):
        out += [(f"decoder.blocks.{i}.{n}", d) for n, d in block + cross]
    return out


def main():
    global STATE, HEADS, LAYERS
    if len(sys.argv) not in (4, 5, 6):
        sys.exit(__doc__)
    source, tiktoken, target = sys.argv[1:4]
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) >= 5 else 1)
    global N_MELS, N_VOCAB
    shape = sys.argv[5] if len(sys.argv) == 6 else "tiny-test"
    STATE, HEADS, LAYERS = SHAPES[shape]
    half = shape == "large-v3"  # 16-bit matrices, as the published large-v3
    if half:
        N_MELS, N_VOCAB = 128, 51866
        import os
        n_mel, n_fft, filters = npz_filters(
            os.path.join(os.path.dirname(os.path.abspath(tiktoken)), "mel_filters.npz"), N_MELS)
        block = struct.pack("<65536e", *(rng.uniform(-0.05, 0.05) for _ in range(65536)))
    else:
        n_mel, n_fft, filters = mel_filters(source)
    tokens = vocabulary(tiktoken)
    with open(target, "wb") as f:
        f.write(struct.pack("<12i", 0x67676D6C, N_VOCAB, N_AUDIO_CTX, STATE, HEADS, LAYERS,
                            N_TEXT_CTX, STATE, HEADS, LAYERS, N_MELS, 1 if half else 0))
        f.write(struct.pack("<ii", n_mel, n_fft))
        f.write(filters)
        f.write(struct.pack("<i", len(tokens)))
        for token in tokens:
            f.write(struct.pack("<i", len(token)))
            f.write(token)
        for name, dims in tensors():
            encoded = name.encode()
            # whisper.cpp keeps the weights of matrices and convolutions in the model's
            # type, everything else (biases, norms, positional embeddings) in 32 bits.
            matrix = half and name.endswith(".weight") and len(dims) >= 2
            f.write(struct.pack("<iii", len(dims), len(encoded), 1 if matrix else 0))
            f.write(struct.pack(f"<{len(dims)}i", *dims))
            f.write(encoded)
            count = 1
            for d in dims:
                count *= d
            if matrix:
                whole, rest = divmod(count * 2, len(block))
                for _ in range(whole):
                    f.write(block)
                f.write(block[:rest])
                continue
            # Layer norms near one keep the activations in range; the rest is noise.
            centre = 1.0 if name.endswith("ln.weight") or name.endswith("ln_post.weight") else 0.0
            scale = 0.5 if STATE <= 32 else 0.05
            values = array.array("f", (centre + rng.uniform(-scale, scale) for _ in range(count)))
            if sys.byteorder != "little":
                values.byteswap()
            f.write(values.tobytes())


if __name__ == "__main__":
    main()
