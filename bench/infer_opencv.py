#!/usr/bin/env python3
"""Times OpenCV's DNN module (Debian's python3-opencv) on the one-layer graphs that infer_bench
writes with INFER_BENCH_GRAPHS set, on two threads, to put next to the engine's times.

Usage: INFER_BENCH_GRAPHS=/tmp/g infer_bench --benchmark_filter=vision_; bench/infer_opencv.py /tmp/g
"""
import pathlib
import sys
import time

import cv2
import numpy as np

SHAPES = {
    "conv_yunet_640x640": (1, 3, 640, 640), "conv_sface_112x112": (1, 3, 112, 112),
    "conv_ocr_det_128x320": (1, 3, 128, 320), "conv_ocr_rec_48x640": (1, 3, 48, 640),
    "matmul_ocr_rec_80x120x360": (80, 120), "matmul_sface_1x25088x128": (1, 25088),
}


def main():
    folder = pathlib.Path(sys.argv[1])
    cv2.setNumThreads(2)
    for name, shape in SHAPES.items():
        path = folder / f"{name}.onnx"
        if not path.exists():
            print(f"{name}: no graph (run infer_bench with INFER_BENCH_GRAPHS first)")
            continue
        net = cv2.dnn.readNetFromONNX(str(path))
        x = np.random.default_rng(8).uniform(-1, 1, shape).astype(np.float32)
        net.setInput(x)
        net.forward()
        runs, start = 0, time.perf_counter()
        while time.perf_counter() - start < 1.0:
            net.setInput(x)
            net.forward()
            runs += 1
        print(f"vision_{name}: {(time.perf_counter() - start) / runs * 1000:.3f} ms (OpenCV, 2 threads)")


if __name__ == "__main__":
    main()
