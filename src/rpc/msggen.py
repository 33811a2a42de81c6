#!/usr/bin/env python3
"""Generates protocol message classes from a message definition file.

    msggen.py <definition file> <output directory> <include prefix>

writes <output directory>/<include prefix>/<stem>.h and .cpp, where <stem> is the definition
file's name without its extension; the header is included as "<include prefix>/<stem>.h".
CMake runs it through tovo_generate_messages (src/rpc/messages.cmake).

The generated classes hold the fields and the accessors. Their encoder and decoder are straight
code made of the engine's field codec (rpc/message_descriptor.h: BodyWriter, parseBody and its
value readers), one statement per field; the HTML table is drawn by the engine from the class's
descriptor (the table of its fields); reset applies the engine's reset rule to each member (it
runs for every message made and decoded). Nothing per message is written by hand.

Definition format
=================
One statement per line; "#" starts a comment; words are separated by blanks; a word may be
quoted ("a b", with \\" for a quote). Options are written name=value (value quoted if needed).

  namespace <a::b>               C++ namespace of everything that follows (once, first).
  include "<path>"               an extra #include of the generated header. Field types are
                                 resolved within this file only.
  enum <Name> <Enumerator>=<value> ...
                                 an enumeration stored in 32 bits (int32 on the wire); at top
                                 level it belongs to the namespace, inside a message to the
                                 class (which then also gets convert<Name>ToString).
  message <Name> [in <Outer>]    starts a message class; "in <Outer>" makes it the nested
                                 class <Outer>::<Name> (<Outer> must be defined earlier).
    texts body-beyond="..." skip-negative="..." skip-beyond="..." overrun="..."
          [required-missing="..."] [skip="..."]
                                 the InvalidInput texts of the decoder: body length beyond the
                                 bytes left; unknown field with a negative length; unknown
                                 field longer than the bytes left; fields not ending at the body
                                 end (or a negative body length); fewer required tags seen than
                                 the message has required fields (needed when it has any).
                                 skip= sets skip-negative and skip-beyond at once.
    enum <Name> ...              an enumeration nested in this class (see above).
    field <tag> <name> <type> <presence> [default=<value>] [encode-missing="..."] [secret]
                                 one field, in ascending tag order (gaps allowed).
                                 <type>: int32 uint32 int64 uint64 bool string, an enumeration
                                 or a message class of this file, in any order (a nested one
                                 as Outer::Inner, or by its own name inside its outer class; a
                                 top-level message may use a nested class only after the
                                 outer message).
                                 <presence>: required, optional or repeated.
                                 default=: the value reset() stores (a number, true/false, an
                                 enumerator name, a text); without it 0, false, the empty text
                                 (enumerations: the value 0). Nested messages: reset() gives a
                                 required one a new reset instance, an optional one null;
                                 repeated fields get a new empty vector.
                                 encode-missing=: the InvalidInput text of the encoder for a
                                 required field whose flag is clear (required fields only).
                                 secret: the HTML table shows a fixed mask, never the value
                                 nor its length (string fields); the value is wiped before it
                                 is replaced, reset or destroyed.
  end                            ends the message.

A message may not contain itself, directly or through other messages, and its required fields
must be among its first 64 fields. Field names may not be C++ keywords or names of the members
every message class has or inherits.

Per field x the class gets: bool xExists_ and x_ (non-repeated), Ptr<Vector<T>> x_ (repeated);
getters x(), setters xIs(v) (scalars, enumerations, texts), xExists()/xReset() (optional),
xMutable() (nested messages and repeated fields), and newInstance(), reset(), toHtmlTable(),
serializeMessageType(), parseMessageType().
"""

import os
import re
import shlex
import sys

SCALARS = {
    "int32": "::vorel::int32",
    "uint32": "::vorel::uint32",
    "int64": "::vorel::int64",
    "uint64": "::vorel::uint64",
    "bool": "bool",
    "string": "::vorel::String",
}
INT_RANGES = {
    "int32": (-(2 ** 31), 2 ** 31 - 1),
    "uint32": (0, 2 ** 32 - 1),
    "int64": (-(2 ** 63), 2 ** 63 - 1),
    "uint64": (0, 2 ** 64 - 1),
}
# Names a field cannot take: C++ keywords and the members every message class has.
RESERVED = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "const", "constexpr", "continue", "default", "delete", "do", "double", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline",
    "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or",
    "private", "protected", "public", "register", "return", "short", "signed", "sizeof", "static",
    "struct", "switch", "template", "this", "throw", "true", "try", "typedef", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "while", "xor",
    "and_eq", "bitand", "bitor", "char8_t", "char16_t", "char32_t", "co_await", "co_return",
    "co_yield", "compl", "concept", "const_cast", "consteval", "constinit", "decltype",
    "dynamic_cast", "not_eq", "or_eq", "reinterpret_cast", "requires", "static_assert",
    "static_cast", "thread_local", "typeid", "wchar_t", "xor_eq",
    "reset", "descriptor", "newInstance", "toHtmlTable", "serializeMessageType",
    "parseMessageType", "serialize", "deSerialize", "cloneFrom",
    # Members of the bases: a getter of the same name would hide them, and Ptr would count
    # references through the getter.
    "newRef", "deleteRef", "references", "onZeroReferences", "auditErrors", "tacAuditErrors",
    "isPtrRefcountThreadSafe", "makePtrRefcountThreadSafe", "serializeInternal",
    "deSerializeInternal", "serializeBasicType", "parseBasicType", "newFormattedHtmlTable",
    "toHtmlPage", "gCss", "gRequiredMissingValueMsg", "gOptionalMissingValueMsg",
}
TEXT_KEYS = ("body-beyond", "skip-negative", "skip-beyond", "overrun", "required-missing")


class DefinitionError(Exception):
    pass


class Enum:
    def __init__(self, name, owner, values, where):
        self.name = name
        self.owner = owner  # Message or None
        self.values = values  # list of (name, int)
        self.where = where

    @property
    def qualified(self):
        return f"{self.owner.qualified}::{self.name}" if self.owner else self.name


class Field:
    def __init__(self, where):
        self.where = where
        self.tag = 0
        self.name = ""
        self.type_name = ""
        self.kind = ""  # scalar key, "enum" or "message"
        self.enum = None
        self.message = None
        self.presence = ""
        self.default = None
        self.encode_missing = None
        self.secret = False


class Message:
    def __init__(self, name, outer, where):
        self.name = name
        self.outer = outer
        self.where = where
        self.texts = {}
        self.enums = []
        self.fields = []
        self.nested = []

    @property
    def qualified(self):
        return f"{self.outer.qualified}::{self.name}" if self.outer else self.name


def c_string(text):
    out = ['"']
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    out.append('"')
    return "".join(out)


def parse_int(text, where):
    try:
        return int(text, 0)
    except ValueError:
        raise DefinitionError(f"{where}: not a number: {text}")


def parse_options(words, allowed, where):
    options = {}
    flags = set()
    for word in words:
        if "=" in word:
            key, value = word.split("=", 1)
            if key not in allowed:
                raise DefinitionError(f"{where}: unknown option {key}")
            options[key] = value
        else:
            if word not in allowed:
                raise DefinitionError(f"{where}: unknown word {word}")
            flags.add(word)
    return options, flags


class Definition:
    def __init__(self, path):
        self.path = path
        self.namespace = None
        self.includes = []
        self.enums = []  # namespace level
        self.messages = []  # in definition order, nested ones included
        self._parse()
        self._resolve()

    def _parse(self):
        current = None
        with open(self.path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                where = f"{self.path}:{number}"
                try:
                    words = shlex.split(line, comments=True)
                except ValueError as e:
                    raise DefinitionError(f"{where}: {e}")
                if not words:
                    continue
                head, rest = words[0], words[1:]
                if head == "namespace":
                    if self.namespace or len(rest) != 1 or self.messages or self.enums:
                        raise DefinitionError(f"{where}: one namespace, before everything else")
                    self.namespace = rest[0]
                elif head == "include":
                    if len(rest) != 1:
                        raise DefinitionError(f"{where}: include takes one path")
                    self.includes.append(rest[0])
                elif head == "enum":
                    if not rest:
                        raise DefinitionError(f"{where}: enum needs a name")
                    values = []
                    for word in rest[1:]:
                        if "=" not in word:
                            raise DefinitionError(f"{where}: enumerator {word} needs =value")
                        key, value = word.split("=", 1)
                        values.append((key, parse_int(value, where)))
                    if not values:
                        raise DefinitionError(f"{where}: enum {rest[0]} has no enumerators")
                    e = Enum(rest[0], current, values, where)
                    (current.enums if current else self.enums).append(e)
                elif head == "message":
                    if current:
                        raise DefinitionError(f"{where}: message inside message (use 'in')")
                    if len(rest) == 1:
                        outer = None
                    elif len(rest) == 3 and rest[1] == "in":
                        outer = self._message(rest[2], where)
                    else:
                        raise DefinitionError(f"{where}: message <Name> [in <Outer>]")
                    current = Message(rest[0], outer, where)
                    if any(m.qualified == current.qualified for m in self.messages):
                        raise DefinitionError(f"{where}: message {current.qualified} defined twice")
                    if outer:
                        outer.nested.append(current)
                    self.messages.append(current)
                elif head == "texts":
                    if not current:
                        raise DefinitionError(f"{where}: texts outside a message")
                    options, _ = parse_options(rest, TEXT_KEYS + ("skip",), where)
                    if "skip" in options:
                        options.setdefault("skip-negative", options["skip"])
                        options.setdefault("skip-beyond", options.pop("skip"))
                    current.texts.update(options)
                elif head == "field":
                    if not current:
                        raise DefinitionError(f"{where}: field outside a message")
                    if len(rest) < 4:
                        raise DefinitionError(f"{where}: field <tag> <name> <type> <presence> ...")
                    fld = Field(where)
                    fld.tag = parse_int(rest[0], where)
                    fld.name, fld.type_name, fld.presence = rest[1], rest[2], rest[3]
                    options, flags = parse_options(rest[4:], ("default", "encode-missing", "secret"), where)
                    fld.default = options.get("default")
                    fld.encode_missing = options.get("encode-missing")
                    fld.secret = "secret" in flags
                    current.fields.append(fld)
                elif head == "end":
                    if not current:
                        raise DefinitionError(f"{where}: end outside a message")
                    current = None
                else:
                    raise DefinitionError(f"{where}: unknown statement {head}")
        if current:
            raise DefinitionError(f"{self.path}: message {current.name} has no end")
        if not self.namespace:
            raise DefinitionError(f"{self.path}: no namespace")

    def _message(self, name, where):
        for m in self.messages:
            if m.qualified == name:
                return m
        raise DefinitionError(f"{where}: unknown message {name}")

    def _find_enum(self, name, msg):
        scope = msg
        while scope:
            for e in scope.enums:
                if e.name == name or e.qualified == name:
                    return e
            scope = scope.outer
        for m in self.messages:
            for e in m.enums:
                if e.qualified == name:
                    return e
        for e in self.enums:
            if e.name == name:
                return e
        return None

    def _find_message(self, name, msg):
        for m in self.messages:
            if m.qualified == name:
                return m
        # A nested class named from within its outer class.
        scope = msg
        while scope:
            for n in scope.nested:
                if n.name == name:
                    return n
            scope = scope.outer
        return None

    def _resolve(self):
        names = set()
        for e in self.enums:
            if e.name in names:
                raise DefinitionError(f"{e.where}: {e.name} defined twice")
            names.add(e.name)
        for msg in self.messages:
            for key in ("body-beyond", "skip-negative", "skip-beyond", "overrun"):
                if key not in msg.texts:
                    raise DefinitionError(f"{msg.where}: message {msg.name} lacks texts {key}=")
            tags, fnames = set(), set()
            last = 0
            for fld in msg.fields:
                w = fld.where
                if not 1 <= fld.tag <= 65535:
                    raise DefinitionError(f"{w}: tag {fld.tag} outside 1..65535")
                if fld.tag <= last:
                    raise DefinitionError(f"{w}: tags must ascend")
                last = fld.tag
                if fld.name in fnames or fld.name in RESERVED or not re.fullmatch(r"[a-z][A-Za-z0-9]*", fld.name):
                    raise DefinitionError(f"{w}: bad or repeated field name {fld.name}")
                fnames.add(fld.name)
                tags.add(fld.tag)
                if fld.presence not in ("required", "optional", "repeated"):
                    raise DefinitionError(f"{w}: presence must be required, optional or repeated")
                if fld.type_name in SCALARS:
                    fld.kind = fld.type_name
                elif self._find_enum(fld.type_name, msg):
                    fld.kind = "enum"
                    fld.enum = self._find_enum(fld.type_name, msg)
                elif self._find_message(fld.type_name, msg):
                    fld.kind = "message"
                    fld.message = self._find_message(fld.type_name, msg)
                    top = fld.message
                    while top.outer:
                        top = top.outer
                    user = msg
                    while user.outer:
                        user = user.outer
                    if top is not fld.message and top is not user and \
                            self.messages.index(top) > self.messages.index(user):
                        raise DefinitionError(f"{w}: {fld.type_name} is used before {top.name} is defined")
                else:
                    raise DefinitionError(f"{w}: unknown type {fld.type_name}")
                if fld.presence == "required":
                    if fld.encode_missing is None:
                        raise DefinitionError(f"{w}: required field {fld.name} needs encode-missing=")
                elif fld.encode_missing is not None:
                    raise DefinitionError(f"{w}: encode-missing= is for required fields")
                if fld.secret and fld.kind != "string":
                    raise DefinitionError(f"{w}: only string fields can be secret")
                if fld.default is not None:
                    if fld.presence == "repeated" or fld.kind == "message":
                        raise DefinitionError(f"{w}: no default for repeated or message fields")
                    if fld.kind in INT_RANGES:
                        lo, hi = INT_RANGES[fld.kind]
                        if not lo <= parse_int(fld.default, w) <= hi:
                            raise DefinitionError(f"{w}: default out of range")
                    elif fld.kind == "bool":
                        if fld.default not in ("true", "false"):
                            raise DefinitionError(f"{w}: a bool default is true or false")
                    elif fld.kind == "enum":
                        if fld.default not in [n for n, _ in fld.enum.values]:
                            raise DefinitionError(f"{w}: {fld.default} is no enumerator of {fld.enum.name}")
            required = [f for f in msg.fields if f.presence == "required"]
            if required and "required-missing" not in msg.texts:
                raise DefinitionError(f"{msg.where}: message {msg.name} has required fields: texts required-missing=")
            # The decoder marks the required fields seen in a 64-bit mask indexed by position.
            for index, fld in enumerate(msg.fields):
                if fld.presence == "required" and index >= 64:
                    raise DefinitionError(f"{fld.where}: a required field must be among the first 64 fields")
        self._reject_cycles()

    def _reject_cycles(self):
        """A message may not contain itself, directly or through others: reset would recurse
        without end through required fields, and the decoder would follow nesting as deep as
        the bytes go."""
        state = {}  # message -> "open" while on the path, "done" when checked

        def visit(msg, path):
            state[msg] = "open"
            for fld in msg.fields:
                if fld.kind != "message":
                    continue
                inner = fld.message
                if state.get(inner) == "open":
                    loop = path + [msg]
                    loop = loop[loop.index(inner):] + [inner]
                    chain = " -> ".join(m.qualified for m in loop)
                    raise DefinitionError(f"{fld.where}: message {inner.qualified} contains itself ({chain})")
                if inner not in state:
                    visit(inner, path + [msg])
            state[msg] = "done"

        for msg in self.messages:
            if msg not in state:
                visit(msg, [])


# ---------------------------------------------------------------------------------------------
# Code


def value_type(fld):
    """The C++ type of one value (one element of a repeated field)."""
    if fld.kind in SCALARS:
        return SCALARS[fld.kind]
    if fld.kind == "enum":
        return fld.enum.qualified
    return f"::vorel::Ptr<{fld.message.qualified}>"


def member_type(fld):
    if fld.presence == "repeated":
        return f"::vorel::Ptr<::vorel::Vector<{value_type(fld)}>>"
    return value_type(fld)


def cap(name):
    return name[0].upper() + name[1:]


def default_expr(fld):
    """(number expression, text expression) for the descriptor's reset value."""
    if fld.default is None:
        return "0", "nullptr"
    if fld.kind == "string":
        return "0", c_string(fld.default)
    if fld.kind == "bool":
        return ("1" if fld.default == "true" else "0"), "nullptr"
    if fld.kind == "enum":
        return f"static_cast<::vorel::uint64>(static_cast<::vorel::int64>({fld.enum.qualified}::{fld.default}))", "nullptr"
    # The two's complement bits: a negative literal such as -9223372036854775808 is no valid
    # C++ expression of its type.
    value = parse_int(fld.default, fld.where)
    return f"UINT64_C({value & 0xFFFFFFFFFFFFFFFF})", "nullptr"


def emit_enum(e, indent):
    lines = [f"{indent}enum {e.name} : ::vorel::int32 {{"]
    for name, value in e.values:
        lines.append(f"{indent}  {name} = {value},")
    lines.append(f"{indent}}};")
    return lines


def emit_class(msg, out, deferred):
    q = msg.qualified
    head = f"class {q} : public ::vorel::net::ProtocolMessage {{"
    out.append(head)
    out.append(" public:")
    for e in msg.enums:
        out.extend(emit_enum(e, "  "))
        out.append(f"  static char const* convert{e.name}ToString({e.name} const& value);")
        out.append("")
    for n in msg.nested:
        out.append(f"  class {n.name};")
    if msg.nested:
        out.append("")
    out.append(f"  static ::vorel::Ptr<{msg.name}> newInstance();")
    out.append("")
    for fld in msg.fields:
        x, X, t = fld.name, cap(fld.name), value_type(fld)
        if fld.presence == "repeated":
            out.append(f"  ::vorel::Ptr<::vorel::Vector<{t}> const> {x}() const {{ return {x}_; }}")
            out.append(f"  ::vorel::Ptr<::vorel::Vector<{t}>> {x}Mutable() const {{ return {x}_; }}")
        elif fld.kind == "message":
            y = fld.message.qualified
            out.append(f"  ::vorel::Ptr<{y} const> {x}() const;")
            out.append(f"  ::vorel::Ptr<{y}> {x}Mutable();")
            deferred.append(f"inline ::vorel::Ptr<{y} const> {q}::{x}() const {{ return {x}_; }}")
            deferred.append(f"inline ::vorel::Ptr<{y}> {q}::{x}Mutable() {{")
            deferred.append(f"  {x}Exists_ = true;")
            deferred.append(f"  if (!{x}_) {x}_ = {y}::newInstance();")
            deferred.append(f"  return {x}_;")
            deferred.append("}")
            if fld.presence == "optional":
                out.append(f"  bool {x}Exists() const {{ return {x}Exists_; }}")
                # Absent nested fields hold no message: the getter then answers empty.
                out.append(f"  void {x}Reset() {{")
                out.append(f"    {x}Exists_ = false;")
                out.append(f"    {x}_ = nullptr;")
                out.append("  }")
        else:
            out.append(f"  {t} const& {x}() const {{ return {x}_; }}")
            out.append(f"  void {x}Is({t} const& value) {{")
            if fld.secret:
                # The old secret goes before its buffer may be given back for a longer one.
                out.append(f"    ::vorel::wipeString({x}_);")
            out.append(f"    {x}_ = value;")
            out.append(f"    {x}Exists_ = true;")
            out.append("  }")
            if fld.presence == "optional":
                out.append(f"  bool {x}Exists() const {{ return {x}Exists_; }}")
                out.append(f"  void {x}Reset() {{ {x}Exists_ = false; }}")
    if msg.fields:
        out.append("")
    out.append("  void reset() override;")
    out.append("  ::vorel::Ptr<::vorel::net::HtmlTable> toHtmlTable() const override;")
    out.append("  void serializeMessageType(::vorel::Ref<DataWriter> output) const override;")
    out.append("  void parseMessageType(::vorel::Ref<DataReader> input) override;")
    out.append("")
    out.append("  // The field table that the message engine works from.")
    out.append("  static ::vorel::net::MessageDescriptor const& descriptor();")
    out.append("")
    out.append(" protected:")
    out.append(f"  {msg.name}();")
    out.append(f"  ~{msg.name}() override;")
    if msg.fields:
        out.append("")
        out.append(" private:")
        for fld in msg.fields:
            if fld.presence != "repeated":
                out.append(f"  bool {fld.name}Exists_ = false;")
            init = " = 0" if fld.kind in INT_RANGES else (" = false" if fld.kind == "bool" else "")
            if fld.kind == "enum" and fld.presence != "repeated":
                init = f" = static_cast<{value_type(fld)}>(0)"
            if fld.presence == "repeated":
                init = ""
            out.append(f"  {member_type(fld)} {fld.name}_{init};")
    out.append("};")
    out.append("")


def emit_descriptor(msg, out):
    q = msg.qualified
    out.append(f"::vorel::net::MessageDescriptor const& {q}::descriptor() {{")
    n = len(msg.fields)
    if n:
        out.append("  static ::vorel::net::FieldDescriptor const kFields[] = {")
        for fld in msg.fields:
            number, text = default_expr(fld)
            presence = {"required": "Required", "optional": "Optional", "repeated": "Repeated"}[fld.presence]
            exists = "nullptr"
            if fld.presence != "repeated":
                exists = (f"[](::vorel::net::ProtocolMessage* m) -> bool* {{ "
                          f"return &static_cast<{q}*>(m)->{fld.name}Exists_; }}")
            out.append("      {")
            out.append(f"          .tag = {fld.tag},")
            out.append(f"          .name = {c_string(fld.name)},")
            out.append(f"          .presence = ::vorel::net::FieldPresence::{presence},")
            out.append(f"          .secret = {'true' if fld.secret else 'false'},")
            out.append(f"          .defaultNumber = {number},")
            out.append(f"          .defaultText = {text},")
            out.append(f"          .ops = &::vorel::net::kFieldOps<{member_type(fld)}>,")
            out.append(f"          .exists = {exists},")
            out.append(f"          .value = [](::vorel::net::ProtocolMessage* m) -> void* {{ "
                       f"return &static_cast<{q}*>(m)->{fld.name}_; }},")
            out.append("      },")
        out.append("  };")
    out.append("  static ::vorel::net::MessageDescriptor const kDescriptor = {")
    out.append(f"      .name = {c_string(q)},")
    out.append(f"      .fields = {'kFields' if n else 'nullptr'},")
    out.append(f"      .fieldCount = {n},")
    out.append(f"      .bodyBeyondText = {c_string(msg.texts['body-beyond'])},")
    out.append(f"      .skipNegativeText = {c_string(msg.texts['skip-negative'])},")
    out.append(f"      .skipBeyondText = {c_string(msg.texts['skip-beyond'])},")
    out.append(f"      .overrunText = {c_string(msg.texts['overrun'])},")
    rm = msg.texts.get("required-missing")
    out.append(f"      .requiredMissingText = {c_string(rm) if rm else 'nullptr'},")
    out.append("  };")
    out.append("  return kDescriptor;")
    out.append("}")
    out.append("")


def emit_encoder(msg, out):
    """serializeMessageType: each field through the engine's BodyWriter, in ascending tag order;
    a required field whose flag is clear throws its text when its turn comes."""
    out.append(f"void {msg.qualified}::serializeMessageType(::vorel::Ref<DataWriter> output) const {{")
    out.append("  ::vorel::net::BodyWriter body(*output);")
    for fld in msg.fields:
        x = fld.name
        if fld.presence == "repeated":
            null_element = "nullptr"
            if fld.kind == "message":
                null_element = c_string(f"{x}_->at(i) != NULL")
            out.append(f"  body.repeated({fld.tag}, *{x}_, {null_element});")
        elif fld.presence == "required":
            out.append(f"  if (!{x}Exists_) ::vorel::net::detail::throwInvalidInput({c_string(fld.encode_missing)});")
            out.append(f"  body.field({fld.tag}, {x}_);")
        else:
            out.append(f"  if ({x}Exists_) body.field({fld.tag}, {x}_);")
    out.append("  body.finish();")
    out.append("}")
    out.append("")


def emit_decoder(msg, out):
    """parseMessageType: the engine's loop over the body (parseBody) with a switch from tag to
    member. A field's flag and required bit are set before its value is read, as the table
    describes; required fields have the bit of their position."""
    required = [i for i, f in enumerate(msg.fields) if f.presence == "required"]
    mask = sum(1 << i for i in required)
    out.append(f"void {msg.qualified}::parseMessageType(::vorel::Ref<DataReader> input) {{")
    seen = "requiredSeen" if required else ""
    cursor = "in" if msg.fields else ""
    tag = "tag" if msg.fields else ""
    out.append(f"  ::vorel::net::parseBody(*input, descriptor(), UINT64_C({mask}),")
    capture = "this" if msg.fields else ""
    out.append(f"                          [{capture}](auto& {cursor}, ::vorel::uint16 {tag}, ::vorel::uint64& {seen}) -> bool {{")
    if msg.fields:
        out.append("    switch (tag) {")
        for index, fld in enumerate(msg.fields):
            x = fld.name
            out.append(f"      case {fld.tag}:")
            if fld.presence == "repeated":
                out.append(f"        ::vorel::net::detail::readElement(in, *{x}_);")
            else:
                out.append(f"        {x}Exists_ = true;")
                if fld.presence == "required":
                    out.append(f"        requiredSeen |= UINT64_C(1) << {index};")
                out.append(f"        ::vorel::net::detail::readValue(in, &{x}_);")
            out.append("        return true;")
        out.append("      default:")
        out.append("        return false;")
        out.append("    }")
    else:
        out.append("    return false;")
    out.append("  });")
    out.append("}")
    out.append("")


def generate(defn, stem, prefix):
    guard = "VOREL_GENERATED_" + re.sub(r"[^A-Za-z0-9]", "_", f"{prefix}_{stem}_H").upper()
    src = os.path.basename(defn.path)
    h = [f"// Generated from {src} by msggen.py. Do not edit: change the definition instead.",
         f"#ifndef {guard}", f"#define {guard}", "",
         "#include <cstdint>", "",
         '#include "base/ptr.h"', '#include "base/string.h"', '#include "base/types.h"',
         '#include "base/vector.h"', '#include "rpc/message_descriptor.h"',
         '#include "rpc/protocol_message.h"']
    for inc in defn.includes:
        h.append(f'#include "{inc}"')
    h += ["", f"namespace {defn.namespace} {{", ""]
    for e in defn.enums:
        h.extend(emit_enum(e, ""))
        h.append("")
    tops = [m for m in defn.messages if not m.outer]
    for m in tops:
        h.append(f"class {m.name};")
    if tops:
        h.append("")
    deferred = []
    for m in defn.messages:
        emit_class(m, h, deferred)
    if deferred:
        h.append("// Accessors of nested messages, defined once every class is complete.")
        h.extend(deferred)
        h.append("")
    h += [f"}}  // namespace {defn.namespace}", "", f"#endif  // {guard}", ""]

    c = [f"// Generated from {src} by msggen.py. Do not edit: change the definition instead.",
         f'#include "{prefix}/{stem}.h"', "", f"namespace {defn.namespace} {{", ""]
    for m in defn.messages:
        q = m.qualified
        for e in m.enums:
            c.append(f"char const* {q}::convert{e.name}ToString({e.name} const& value) {{")
            for name, value in e.values:
                c.append(f"  if (static_cast<::vorel::int64>(value) == {value}) return {c_string(name)};")
            c.append('  return "Unknown";')
            c.append("}")
            c.append("")
        c.append(f"{q}::{m.name}() {{}}")
        if any(f.secret for f in m.fields):
            c.append(f"{q}::~{m.name}() {{ ::vorel::net::wipeSecretFields(descriptor(), this); }}")
        else:
            c.append(f"{q}::~{m.name}() {{}}")
        c.append("")
        c.append(f"::vorel::Ptr<{q}> {q}::newInstance() {{")
        c.append(f"  ::vorel::Ptr<{q}> message(new {q}());")
        c.append("  message->reset();")
        c.append("  return message;")
        c.append("}")
        c.append("")
        # The reset of every field, by the engine's rule for its type (detail::resetValue).
        c.append(f"void {q}::reset() {{")
        if any(f.secret for f in m.fields):
            # Secrets are wiped before their buffers may be given back, as the engine's reset does.
            c.append("  ::vorel::net::wipeSecretFields(descriptor(), this);")
        for fld in m.fields:
            number, text = default_expr(fld)
            presence = {"required": "Required", "optional": "Optional", "repeated": "Repeated"}[fld.presence]
            if fld.presence != "repeated":
                c.append(f"  {fld.name}Exists_ = false;")
            c.append(f"  ::vorel::net::detail::resetValue({fld.name}_, ::vorel::net::FieldPresence::{presence}, "
                     f"{number}, {text});")
        c.append("}")
        c.append("")
        c.append(f"::vorel::Ptr<::vorel::net::HtmlTable> {q}::toHtmlTable() const {{")
        c.append("  return ::vorel::net::messageFieldsToHtmlTable(descriptor(), this);")
        c.append("}")
        c.append("")
        emit_encoder(m, c)
        emit_decoder(m, c)
        emit_descriptor(m, c)
    c += [f"}}  // namespace {defn.namespace}", ""]
    return "\n".join(h), "\n".join(c)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: msggen.py <definition file> <output directory> <include prefix>\n")
        return 2
    path, outdir, prefix = argv[1:]
    try:
        defn = Definition(path)
    except DefinitionError as e:
        sys.stderr.write(f"msggen: {e}\n")
        return 1
    stem = os.path.splitext(os.path.basename(path))[0]
    header, source = generate(defn, stem, prefix)
    target = os.path.join(outdir, prefix)
    os.makedirs(target, exist_ok=True)
    write_if_changed(os.path.join(target, stem + ".h"), header)
    write_if_changed(os.path.join(target, stem + ".cpp"), source)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
