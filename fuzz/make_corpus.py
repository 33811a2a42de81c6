#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

    python3 fuzz/make_corpus.py

Every seed is built here from the wire layouts: tagged messages (from the message definition
files, every field filled, and only the required ones), RPC answer bodies, HTTP answers, COPY
frames, row data, framed strings and integers, plus a few malformed variants of each. Files this
script does not write (minimised inputs added by hand) are left alone. The files are committed;
run the script again after changing it or a definition file.
"""
import os
import shlex
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(bytes(data))


# ---- Tagged messages -------------------------------------------------------------------------

def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def body(fields):
    return le32(len(fields)) + fields


def top(fields):
    return b"\x01" + body(fields)


def f_int(tag, width, value):
    return le16(tag) + le32(width) + (value & ((1 << (8 * width)) - 1)).to_bytes(width, "little")


def f_bool(tag, value):
    return le16(tag) + le32(1) + (b"\x01" if value else b"\x00")


def f_str(tag, text):
    text = text.encode() if isinstance(text, str) else text
    return le16(tag) + le32(len(text)) + text


def f_msg(tag, fields):
    return le16(tag) + body(fields)


WIDTHS = {"int32": 4, "uint32": 4, "int64": 8, "uint64": 8}


class Definitions:
    """The messages of a definition file: name -> list of (tag, name, type, presence)."""

    def __init__(self, path):
        self.messages = {}
        self.order = []
        self.enums = set()
        current = None
        for line in open(path, encoding="utf-8"):
            line = line.split("#", 1)[0].strip() if not line.lstrip().startswith("texts") else line.strip()
            if not line:
                continue
            words = shlex.split(line)
            if words[0] == "enum":
                self.enums.add(words[1])
            elif words[0] == "message":
                name = words[1] if len(words) < 4 else words[3] + "::" + words[1]
                current = name
                self.messages[name] = []
                self.order.append(name)
            elif words[0] == "field":
                self.messages[current].append((int(words[1]), words[2], words[3], words[4]))
            elif words[0] == "end":
                current = None

    def resolve(self, type_name, owner):
        if type_name in self.messages:
            return type_name
        outer = owner.split("::")[0]
        if outer + "::" + type_name in self.messages:
            return outer + "::" + type_name
        return None

    def fields(self, name, full, depth=0):
        out = b""
        for tag, fname, ftype, presence in self.messages[name]:
            if presence != "required" and not full:
                continue
            count = 2 if presence == "repeated" else 1
            for i in range(count):
                out += self.value(name, tag, fname, ftype, full, depth, i)
        return out

    def value(self, owner, tag, fname, ftype, full, depth, i):
        if ftype in WIDTHS:
            return f_int(tag, WIDTHS[ftype], (tag * 1000 + i + 1) * (-1 if ftype.startswith("int") and i else 1))
        if ftype == "bool":
            return f_bool(tag, i == 0)
        if ftype == "string":
            return f_str(tag, f"{fname}-{i}")
        nested = self.resolve(ftype, owner)
        if nested:
            return f_msg(tag, self.fields(nested, full and depth < 3, depth + 1))
        # An enumeration: an int32.
        return f_int(tag, 4, i + 1)


def malformed(msg):
    """Variants that must be refused, or decode by other paths (unknown tags, a short tail)."""
    out = []
    out.append(("cut", msg[:-1]))
    out.append(("cut_header", msg[:3]))
    out.append(("long_body", msg[:1] + le32(struct.unpack("<I", msg[1:5])[0] + 1) + msg[5:]))
    out.append(("negative_body", msg[:1] + le32(-1) + msg[5:]))
    skip = f_str(900, b"unknown")
    out.append(("unknown_tag", b"\x01" + body(msg[5:] + skip)))
    out.append(("unknown_negative", b"\x01" + body(msg[5:] + le16(901) + le32(-4))))
    out.append(("unknown_beyond", b"\x01" + body(msg[5:] + le16(902) + le32(1000))))
    out.append(("trailing", msg + b"\x01\x00"))
    return out


def message_corpus(target, definitions, names, selectors=None):
    for index, name in enumerate(names):
        sel = index if selectors is None else selectors[index]
        stem = name.replace("::", "_")
        full = top(definitions.fields(name, True))
        minimal = top(definitions.fields(name, False))
        for control, cut in ((0x00, "flat"), (0x8A, "slots")):
            write(target, f"{stem}_full_{cut}", bytes([sel, control]) + full)
        write(target, f"{stem}_required", bytes([sel, 0x48]) + minimal)
        if definitions.messages[name]:
            for label, data in malformed(full):
                write(target, f"{stem}_{label}", bytes([sel, 0x35]) + data)
            required = [f for f in definitions.messages[name] if f[3] == "required"]
            if required:
                tag, fname, ftype, _ = required[0]
                rest = b"".join(
                    definitions.value(name, t, n, ty, False, 0, 0)
                    for t, n, ty, p in definitions.messages[name] if p == "required" and t != tag)
                write(target, f"{stem}_missing_{fname}", bytes([sel, 0x21]) + top(rest))


CLIENTS = ("ClientsVoidMsg ClientsSomeRet ClientsErrorState ClientsErrorInfo ClientsUserInfo ClientsAuthData "
           "ClientsAuthMsg ClientsAuthMsg::SqlFnDriverFuncParent ClientsAuthRet ClientsExecMsg ClientsFetchMsg "
           "ClientsFetchRet ClientsPrepareMsg ClientsDataTypeMsg ClientsNodeInfoMsg ClientsColumnMsg "
           "ClientsSchemaMsg ClientsCatalogMsg ClientsRelationMsg ClientsIndexMsg ClientsConstraintMsg "
           "ClientsConnectionAttrMsg ClientsProcedureMsg ClientsProcedureColumnMsg ClientsPlanMsg "
           "ClientsParameter ClientsDescribeParams ClientsSystemInfo ClientsSovanStatementInfo "
           "CancelQueryMsg").split()


def error_info(message="relation does not exist", state="42P01"):
    return f_msg(1, f_str(1, message) + f_str(2, state) + f_str(3, "ERROR") + f_str(4, "detail"))


def fetch_ret(rows, end=True, error=None):
    fields = b""
    if error:
        fields += f_msg(1, error)
    for row in rows:
        fields += f_str(2, row)
    fields += f_bool(3, end)
    fields += f_str(4, row_description())
    fields += f_str(5, "SELECT %d" % len(rows))
    return top(fields)


# ---- Row data (PostgreSQL's RowDescription and DataRow bodies) ---------------------------------

def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def row_description():
    out = be16(2)
    for name, oid in ((b"id", 23), (b"name", 25)):
        size = 4 if oid == 23 else 0xFFFF
        out += name + b"\x00" + be32(0) + be16(0) + be32(oid) + be16(size) + be32(0xFFFFFFFF) + be16(0)
    return out


def data_row(values):
    out = be16(len(values))
    for v in values:
        out += be32(-1) if v is None else be32(len(v)) + v
    return out


def records(rows):
    return b"".join(be32(len(r)) + r for r in rows)


# ---- RPC answers -------------------------------------------------------------------------------

def response_header(rpc_id, size, payload=0, status=0, reason=None, with_size=True):
    fields = f_int(1, 8, rpc_id) + f_int(2, 4, status)
    if reason is not None:
        fields += f_str(4, reason)
    if with_size:
        fields += f_int(5, 4, size)
    if payload:
        fields += f_int(6, 4, payload)
    return top(fields)


def rpc_body(message, payload=b"", status=0, reason=None, rpc_id=0):
    header = response_header(rpc_id, len(message) + len(payload), len(payload), status, reason)
    return be32(len(header)) + header + message + payload


# ---- HTTP ------------------------------------------------------------------------------------

def http_answer(body_bytes, code=200, extra=b"", version=b"1.1", crlf=True):
    nl = b"\r\n" if crlf else b"\n"
    return (b"HTTP/" + version + b" " + str(code).encode() + b" OK" + nl + b"Content-Type: application/x-vorelrpc" +
            nl + extra + b"Content-Length: " + str(len(body_bytes)).encode() + nl + nl + body_bytes)


def main():
    clients = Definitions(os.path.join(ROOT, "src", "protocol", "clients.msg"))
    missing = [n for n in CLIENTS if n not in clients.messages]
    if missing or len(CLIENTS) != 30:
        sys.exit(f"clients.msg and the selector order disagree: {missing}")
    message_corpus("clients_messages", clients, CLIENTS)
    fetch_index = CLIENTS.index("ClientsFetchRet")
    info_index = CLIENTS.index("ClientsErrorInfo")
    rows = [data_row([b"1", b"one"]), data_row([b"2", None])]
    write("clients_messages", "fetch_ret_pg_rows", bytes([fetch_index, 0x83]) + fetch_ret(rows))
    write("clients_messages", "fetch_ret_error", bytes([fetch_index, 0x00]) + fetch_ret([], True, error_info()))
    write("clients_messages", "error_info_nested_cut", bytes([info_index, 0x10]) + top(error_info())[:-3])
    write("clients_messages", "empty", b"")
    write("clients_messages", "format_byte_only", bytes([0, 0, 1]))

    headers = Definitions(os.path.join(ROOT, "src", "rpc", "rpc_headers.msg"))
    message_corpus("rpc_headers", headers, ["RpcResponseHeader", "RpcRequestHeader"])
    write("rpc_headers", "response_app_error",
          bytes([0, 0x8F]) + response_header(7, 0, status=1, reason="Server cancelled the RPC"))

    samples = Definitions(os.path.join(HERE, "fuzz_messages.msg"))
    message_corpus("protocol_message", samples, ["Shape", "Point", "Shape::Extent", "Nothing"])

    # RPC answers: selector (0 SomeRet, 1 AuthRet, 2 ErrorInfo, 3 FetchRet, 4 DescribeParams,
    # 5 SystemInfo, 6 SovanStatementInfo), cut control, body.
    some = top(f_int(1, 4, 42))
    auth = top(f_int(1, 4, 4) + f_int(3, 4, 0) + f_str(5, "1.1") + f_int(12, 4, 1) + f_int(12, 4, 7) +
               f_str(13, "Vorel Database"))
    info_ok = top(b"")
    info_err = top(error_info())
    fetch = fetch_ret(rows)
    params = top(f_int(2, 4, 1) + f_str(3, "SELECT") + f_msg(4, f_int(1, 4, 1) + f_int(2, 4, 23) + f_int(3, 4, 4) +
                                                          f_bool(4, True) + f_int(5, 4, 1) + f_str(6, "$1")))
    system = top(f_str(2, "db") + f_str(3, "15.0"))
    statement = top(f_int(2, 8, 99) + f_int(3, 8, 1234))
    answers = [some, auth, info_err, fetch, params, system, statement]
    for sel, msg in enumerate(answers):
        write("rpc_client", f"answer_{sel}_flat", bytes([sel, 0x00]) + rpc_body(msg))
        write("rpc_client", f"answer_{sel}_slots", bytes([sel, 0x82]) + rpc_body(msg))
        write("rpc_client", f"answer_{sel}_payload", bytes([sel, 0x13]) + rpc_body(msg, b"PAYLOAD-BYTES"))
    write("rpc_client", "error_info_ok", bytes([2, 0x24]) + rpc_body(info_ok))
    write("rpc_client", "app_error_no_message", bytes([3, 0x00]) + rpc_body(b"", status=1, reason="busy"))
    write("rpc_client", "ok_no_message", bytes([3, 0x00]) + rpc_body(b""))
    write("rpc_client", "http_500", bytes([0, 0x70]) + rpc_body(some))
    write("rpc_client", "short_body", bytes([0, 0x00, 0, 0]))
    write("rpc_client", "header_length_beyond", bytes([0, 0x00]) + be32(1000) + response_header(0, 0))
    write("rpc_client", "header_length_negative", bytes([0, 0x00]) + be32(-1) + some)
    good = rpc_body(fetch)
    write("rpc_client", "size_mismatch", bytes([3, 0x00]) + good[:-1])
    header = response_header(0, len(fetch), payload=len(fetch) + 1)
    write("rpc_client", "payload_too_big", bytes([3, 0x00]) + be32(len(header)) + header + fetch)
    header = response_header(0, len(fetch), with_size=False)
    write("rpc_client", "no_response_size", bytes([3, 0x00]) + be32(len(header)) + header + fetch)
    write("rpc_client", "undecodable_message", bytes([3, 0x00]) + rpc_body(fetch[:1] + le32(len(fetch)) + fetch[5:]))

    # HTTP answers read by the client: control (piece size), the bytes the server sends.
    rpc = rpc_body(fetch)
    write("http_client", "answer_whole", b"\x00" + http_answer(rpc))
    write("http_client", "answer_bytewise", b"\x40" + http_answer(rpc))
    write("http_client", "answer_pieces7", b"\x06" + http_answer(rpc))
    write("http_client", "answer_lf", b"\x00" + http_answer(b"hello", crlf=False, version=b"1.0"))
    write("http_client", "answer_empty_body", b"\x00" + http_answer(b""))
    write("http_client", "two_answers", b"\x05" + http_answer(b"first") + http_answer(b"second!"))
    copy_start = b"G" + be32(7) + b"\x00" + be16(1) + be16(0)
    write("http_client", "answer_then_copy_frame", b"\x00" + http_answer(b"copy") + copy_start)
    write("http_client", "answer_code_500", b"\x00" + http_answer(b"oops", code=500))
    write("http_client", "answer_leading_zeros", b"\x00" + b"HTTP/1.1 200 OK\r\nContent-Length: 0004\r\n\r\nbody")
    write("http_client", "no_content_length", b"\x00" + b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody")
    write("http_client", "bad_content_length", b"\x00" + b"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nbody")
    write("http_client", "huge_content_length", b"\x00" + b"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n")
    write("http_client", "chunked",
          b"\x00" + b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
    write("http_client", "short_body", b"\x00" + b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
    write("http_client", "header_too_long", b"\x00" + b"HTTP/1.1 200 OK\r\nX-Long: " + b"a" * 4100 + b"\r\n\r\n")
    write("http_client", "bad_status", b"\x00" + b"HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n")
    write("http_client", "closed_at_once", b"\x00")

    # HTTP start lines and header blocks: selector (0 response, 1 request, 2 header block).
    write("http_message", "response_ok", b"\x00" + b"HTTP/1.1 200 OK\r\n\r\n")
    write("http_message", "response_lf", b"\x00" + b"HTTP/1.0 404 Not Found\n\n")
    write("http_message", "response_blanks", b"\x00" + b"HTTP/1.1   302   Found\r\nLocation: /x\r\n\r\n")
    write("http_message", "response_headers", b"\x00" + b"HTTP/1.1 200 OK\r\nContent-Length:  12  \r\nX-A : b:c\r\n"
          b"content-length: 1\r\nEmpty:\r\n\r\nbody")
    write("http_message", "response_code_then_crlf", b"\x00" + b"HTTP/1.1 200\r\n\r\n")
    write("http_message", "response_v2", b"\x00" + b"HTTP/2.0 200 OK\r\n\r\n")
    write("http_message", "response_no_end", b"\x00" + b"HTTP/1.1 200 OK\r\nA: b\r\n")
    write("http_message", "response_big_code", b"\x00" + b"HTTP/1.1 99999999999999999999 X\r\n\r\n")
    write("http_message", "request_get", b"\x01" + b"GET / HTTP/1.1\r\n\r\n")
    write("http_message", "request_post",
          b"\x01" + b"POST /rpc/ClientsRpcService/ HTTP/1.0\nHost: www\nContent-Length: 3\n\nabc")
    write("http_message", "request_put", b"\x01" + b"PUT / HTTP/1.1\r\n\r\n")
    write("http_message", "request_no_version", b"\x01" + b"GET /path\r\n\r\n")
    write("http_message", "headers_ok", b"\x02" + b"A: 1\r\nB:2\n  C  :  three  \r\n\r\n")
    write("http_message", "headers_no_colon", b"\x02" + b"A 1\r\n\r\n")
    write("http_message", "headers_lone_cr", b"\x02" + b"A: 1\rB: 2\r\n\r\n")
    write("http_message", "headers_blank_line", b"\x02" + b"   \r\n\r\n")

    # Exact-length reads of the COPY stream: control, program length, program, stream.
    # Program bytes: op % 6: 0 peek, 1 frame length, 2 read (op >> 3) bytes, 3 read the head frame,
    # 4 write, 5 COPY start frame (bit 0x80: COPY IN).
    error_frame = b"E" + be32(4 + 6) + b"SERROR"
    copy_in = b"G" + be32(4 + 3 + 4) + b"\x00" + be16(2) + be16(0) + be16(0)
    copy_out = b"H" + be32(4 + 3 + 2) + b"\x00" + be16(1) + be16(0)
    data_frame = b"d" + be32(4 + 6) + b"1\tone\n"
    done = b"c" + be32(4)
    write("sync_connection", "copy_in_start", bytes([0x00, 1, 0x89]) + copy_in)
    write("sync_connection", "copy_out_start", bytes([0x02, 1, 0x05]) + copy_out + data_frame + done)
    write("sync_connection", "copy_refused", bytes([0x00, 1, 0x89]) + error_frame)
    write("sync_connection", "copy_wrong_type", bytes([0x00, 1, 0x05]) + copy_in)
    write("sync_connection", "copy_cut", bytes([0x01, 1, 0x89]) + copy_in[:-3])
    write("sync_connection", "frames", bytes([0x03, 8, 0, 1, 3, 0, 1, 3, 3, 0]) + copy_out + data_frame + done)
    write("sync_connection", "write_then_error", bytes([0x40, 4, 4, 4, 1, 3]) + error_frame)
    write("sync_connection", "write_empty_notice", bytes([0x00, 3, 4, 3, 4]) + b"E" + be32(4) + data_frame)
    write("sync_connection", "read_counts", bytes([0x07, 4, 26, 58, 2, 0]) + data_frame * 3)
    write("sync_connection", "short_stream", bytes([0x00, 3, 1, 3, 0]) + b"E\x00\x00")

    # Row data: control, records.
    write("row_backing_buffer", "two_rows", b"\x00" + records(rows))
    write("row_backing_buffer", "two_rows_slots", b"\x83" + records(rows))
    write("row_backing_buffer", "empty_rows", b"\x35" + records([b"", b"", b"x"]))
    write("row_backing_buffer", "no_rows", b"\x00")
    write("row_backing_buffer", "cut_length", b"\x12" + records(rows) + b"\x00\x00")
    write("row_backing_buffer", "negative_length", b"\x00" + be32(-1) + b"abc")
    write("row_backing_buffer", "length_past_end", b"\x40" + be32(100) + b"abc")

    # C records: selector (0 fetch, 1 describe, 2 system information, 3 error info), control,
    # answer (a fetch: its 2-byte big-endian length, the answer, the row data).
    def fetch_input(answer, row_data, control=0x00):
        return bytes([0, control]) + be16(len(answer)) + answer + row_data
    bare = fetch_ret([])
    write("result_records", "fetch_rows_behind", fetch_input(bare, records(rows)))
    write("result_records", "fetch_rows_behind_slots", fetch_input(bare, records(rows), 0x81))
    write("result_records", "fetch_rows_inside", fetch_input(fetch, b""))
    write("result_records", "fetch_rows_twice", fetch_input(fetch, records(rows)))
    write("result_records", "fetch_empty_row_data", fetch_input(bare, b"", 0x40))
    write("result_records", "fetch_bad_row_data", fetch_input(bare, be32(50) + b"short"))
    write("result_records", "fetch_error", fetch_input(fetch_ret([], True, error_info()), b""))
    write("result_records", "describe_one", bytes([1, 0]) + params)
    write("result_records", "describe_count_above_list", bytes([1, 0]) + top(f_int(2, 4, 3) + params[5 + 10:]))
    # Counts that no memory can hold: refused with an error record once the allocation fails.
    one_param = f_msg(4, f_int(1, 4, 0) + f_int(2, 4, 23) + f_int(3, 4, 4) + f_bool(4, True) + f_int(5, 4, 1))
    write("result_records", "describe_count_4g_with_param", bytes([1, 0]) + top(f_int(2, 4, 0xFFFFFFFF) + one_param))
    write("result_records", "describe_count_4g_no_param", bytes([1, 0]) + top(f_int(2, 4, 0xFFFFFFFF)))
    write("result_records", "describe_none", bytes([1, 0]) + top(b""))
    write("result_records", "describe_error", bytes([1, 0]) + top(error_info()))
    write("result_records", "system_info", bytes([2, 0]) + system)
    write("result_records", "system_info_nul", bytes([2, 0]) + top(f_str(2, b"d\x00b") + f_str(3, "15")))
    write("result_records", "error_info", bytes([3, 0]) + info_err)
    write("result_records", "error_info_no_state", bytes([3, 0]) + top(f_msg(1, f_str(1, "m") + f_str(2, ""))))
    write("result_records", "success", bytes([3, 0]) + info_ok)

    # Framed strings.
    def framed(s):
        return b"\xfc\x01" + be32(len(s)) + s + b"\xfd"
    write("string_bin_rep", "one", framed(b"hello"))
    write("string_bin_rep", "several", framed(b"") + framed(b"a\x00b") + framed(b"x" * 300))
    write("string_bin_rep", "no_end_marker", framed(b"abc")[:-1] + b"\xfe")
    write("string_bin_rep", "bad_version", b"\xfc\x02" + be32(0) + b"\xfd")
    write("string_bin_rep", "long_length", b"\xfc\x01" + be32(0xFFFFFFF0) + b"short")
    write("string_bin_rep", "cut_length", b"\xfc\x01\x00\x00")

    # Integers: selector (0-10 binary of signed char ... unsigned long long, bool; 11-20 text).
    for sel in range(11):
        write("serialization", f"binary_{sel}", bytes([sel]) + bytes(range(1, 20)) + b"\xff" * 9)
    write("serialization", "bool_values", bytes([10]) + le32(1) + le32(0) + le32(0x100))
    for sel in range(11, 21):
        write("serialization", f"text_{sel}", bytes([sel]) + b" 12 -7 +3 99999999999999999999999 x 255 -128\n")

    # IOBuffer: control, program length, program, payload.
    program = bytes([2, 0, 3, 200, 4, 0, 4, 0, 0, 128, 3, 255, 5, 77, 11, 0, 6, 9, 7, 130, 8, 40, 9, 1, 10, 3, 1, 64,
                     1, 200, 11, 0])
    payload = bytes(range(256)) * 2
    write("io_buffer", "program_slots", bytes([0x83, len(program)]) + program + payload)
    write("io_buffer", "program_cuts", bytes([0x5A, len(program)]) + program + payload)
    write("io_buffer", "program_one_slot", bytes([0x00, len(program)]) + program + payload[:40])
    write("io_buffer", "reads_only", bytes([0x81, 12, 2, 0, 4, 0, 4, 0, 3, 255, 0, 50, 2, 0]) + payload[:50])
    write("io_buffer", "empty_payload", bytes([0x00, len(program)]) + program)


if __name__ == "__main__":
    main()
