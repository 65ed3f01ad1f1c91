"""A small WebM (Matroska) muxer and reader for the media end-to-end test.

Writes VP8 frames into a WebM file with the layout a seeking player needs: EBML header, one
Segment of known size holding Info (with the duration), Tracks, Cues (one cue point per
cluster, at its key frame) and one Cluster per key frame. An optional Void element of any size
may sit between two clusters: a player skips it, so a seek past it must jump over it by a
byte-range request. The Void's body is never written (the file gets a hole), so a 300 MiB video
costs a few kilobytes of disk and no time.

read_frames() reads back the frames of a file this module wrote; it is not a general parser.
"""

import struct

EBML = 0x1A45DFA3
SEGMENT = 0x18538067
INFO = 0x1549A966
TRACKS = 0x1654AE6B
CUES = 0x1C53BB6B
CLUSTER = 0x1F43B675
VOID = 0xEC
SIMPLE_BLOCK = 0xA3
TIMECODE = 0xE7

TIMECODE_SCALE_NS = 1000000  # cluster and block times in milliseconds
TRACK = 1
SIZE_WIDTH = 8  # every size written as an 8-byte variable-length integer
UNKNOWN = object()


def _id_bytes(element_id):
    return element_id.to_bytes((element_id.bit_length() + 7) // 8, "big")


def _size(n):
    """n as an 8-byte EBML variable-length integer (marker bit in the first byte)."""
    return (n | (1 << (7 * SIZE_WIDTH))).to_bytes(SIZE_WIDTH, "big")


def element(element_id, body):
    return _id_bytes(element_id) + _size(len(body)) + body


def _uint(element_id, value, width=None):
    width = width or max(1, (value.bit_length() + 7) // 8)
    return element(element_id, value.to_bytes(width, "big"))


def _header():
    return element(EBML, b"".join([
        _uint(0x4286, 1), _uint(0x42F7, 1), _uint(0x42F2, 4), _uint(0x42F3, 8),
        element(0x4282, b"webm"), _uint(0x4287, 2), _uint(0x4285, 2)]))


def _info(duration_ms):
    return element(INFO, b"".join([
        _uint(0x2AD7B1, TIMECODE_SCALE_NS),
        element(0x4489, struct.pack(">d", float(duration_ms))),
        element(0x4D80, b"wiki-e2e-webm"), element(0x5741, b"wiki-e2e-webm")]))


def _tracks(width, height):
    video = element(0xE0, _uint(0xB0, width) + _uint(0xBA, height))
    entry = element(0xAE, b"".join([
        _uint(0xD7, TRACK), _uint(0x73C5, TRACK), _uint(0x83, 1), element(0x86, b"V_VP8"),
        video]))
    return element(TRACKS, entry)


def _cues(points):
    """points: (time_ms, cluster position in the segment). Positions have a fixed width, so the
    size of the cues does not depend on the positions they hold."""
    return element(CUES, b"".join(
        element(0xBB, _uint(0xB3, t, 8) + element(0xB7, _uint(0xF7, TRACK) + _uint(0xF1, pos, 8)))
        for t, pos in points))


def _cluster(start_ms, frames):
    blocks = []
    for time_ms, key, data in frames:
        head = bytes([0x80 | TRACK]) + struct.pack(">h", time_ms - start_ms)
        blocks.append(element(SIMPLE_BLOCK, head + bytes([0x80 if key else 0]) + data))
    return element(CLUSTER, _uint(TIMECODE, start_ms, 8) + b"".join(blocks))


def _group_by_key_frame(frames):
    groups = []
    for frame in frames:
        if frame[1] or not groups:
            groups.append([])
        groups[-1].append(frame)
    return groups


def write(path, frames, width, height, frame_ms, void_before=None, total_size=None):
    """Writes frames [(time_ms, is_key, vp8 bytes)] to path. With void_before=N, a Void element
    sits before the N-th cluster, sized so that the file is total_size bytes. Returns the byte
    offset range (first, end) of the Void element in the file, or None."""
    groups = _group_by_key_frame(frames)
    clusters = [_cluster(g[0][0], g) for g in groups]
    duration = frames[-1][0] + frame_ms
    head = _info(duration) + _tracks(width, height)
    cues_size = len(_cues([(0, 0)] * len(clusters)))
    segment_start = len(_header()) + len(_id_bytes(SEGMENT)) + SIZE_WIDTH
    void_size = 0
    if void_before is not None:
        fixed = segment_start + len(head) + cues_size + sum(map(len, clusters))
        void_size = total_size - fixed
        if void_size < 1 + SIZE_WIDTH:
            raise ValueError("total_size too small for the frames")
    points, pos = [], len(head) + cues_size
    for i, (group, cluster) in enumerate(zip(groups, clusters)):
        if i == void_before:
            pos += void_size
        points.append((group[0][0], pos))
        pos += len(cluster)
    body_size = pos
    void = None
    with open(path, "wb") as f:
        f.write(_header() + _id_bytes(SEGMENT) + _size(body_size) + head + _cues(points))
        for i, cluster in enumerate(clusters):
            if i == void_before:
                start = f.tell()
                f.write(_id_bytes(VOID) + _size(void_size - 1 - SIZE_WIDTH))
                f.seek(start + void_size)
                void = (start, start + void_size)
            f.write(cluster)
        f.truncate()
    return void


def _vint(data, at, keep_marker):
    first = data[at]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    value = first if keep_marker else first & (0xFF >> length)
    for b in data[at + 1:at + length]:
        value = (value << 8) | b
    return value, at + length


def _children(data, start, end):
    at = start
    while at < end:
        element_id, at = _vint(data, at, True)
        size, at = _vint(data, at, False)
        yield element_id, at, at + size
        at += size


def read_frames(path):
    """The frames [(time_ms, is_key, vp8 bytes)] of a file write() produced."""
    with open(path, "rb") as f:
        data = f.read()
    frames = []
    for top, start, end in _children(data, 0, len(data)):
        if top != SEGMENT:
            continue
        for child, cstart, cend in _children(data, start, end):
            if child != CLUSTER:
                continue
            cluster_ms = 0
            for item, istart, iend in _children(data, cstart, cend):
                if item == TIMECODE:
                    cluster_ms = int.from_bytes(data[istart:iend], "big")
                elif item == SIMPLE_BLOCK:
                    rel = struct.unpack(">h", data[istart + 1:istart + 3])[0]
                    key = bool(data[istart + 3] & 0x80)
                    frames.append((cluster_ms + rel, key, data[istart + 4:iend]))
    return frames
