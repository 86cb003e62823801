# A disc image as the input of the UDF fuzz targets: a header (medium kind, version 1, reserved,
# the image's size in blocks), then each non-empty block as its number and its 2048 bytes.
#   python3 scripts/udf_fuzz_seed.py IMAGE SEED [KIND]
import struct, sys

image, seed = sys.argv[1], sys.argv[2]
kind = int(sys.argv[3]) if len(sys.argv) > 3 else 0
data = open(image, "rb").read()
out = bytearray(struct.pack("<BBHI", kind, 1, 0, len(data) // 2048))
for n in range(0, len(data), 2048):
    block = data[n:n + 2048]
    if block.strip(b"\0"):
        out += struct.pack("<I", n // 2048) + block
open(seed, "wb").write(out)
