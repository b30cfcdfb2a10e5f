// File-backed registry store. See platform/README.md for the file format.
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/debug_output.h"
#include "platform/utf.h"

namespace platform {

namespace {

// ---------------------------------------------------------------------------------------------
// In-memory model of one hive file.

struct StoredValue {
    // UTF-8. An empty name is the key's unnamed value, written as "@" in the file.
    std::string name;
    RegValue value;
};

// One [key] section of the file. Kept lines and values are held apart, so a rewrite puts the kept
// lines first and their place between values is not preserved.
struct KeySection {
    std::string path;                 // without leading/trailing "\", case as first written
    std::vector<StoredValue> values;  // file order
    std::vector<std::string> kept;    // comments and lines we could not read, written back as is
};

struct Store {
    std::vector<std::string> preamble;  // comments (and unreadable lines) before the first key
    std::vector<KeySection> keys;
};

// Folds ASCII letters only and ignores the locale; bytes of non-ASCII UTF-8 characters compare
// exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// True when path lies strictly below parent ("" is the root).
bool isBelow(std::string_view path, std::string_view parent)
{
    if (parent.empty())
        return !path.empty();
    // The separator check keeps siblings apart: "AB\C" is not below "A", but "A\BC" is. The size
    // test asks for at least one character after the separator.
    return path.size() > parent.size() + 1 && path[parent.size()] == '\\' &&
           iequals(path.substr(0, parent.size()), parent);
}

// Brings a path to the form the store compares: "/Software//Foo\" becomes "Software\Foo". Starting
// with lastSep true drops leading separators, and the loop at the end drops the trailing one.
std::string normalizePath(std::string_view path)
{
    std::string out;
    bool lastSep = true;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!lastSep)
                out.push_back('\\');
            lastSep = true;
        } else {
            out.push_back(c);
            lastSep = false;
        }
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

// Key paths are written between brackets without escaping, so a line break in one would split its
// header line. Control characters are refused for that reason.
bool validKeyPath(std::string_view path)
{
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// Finds a key that has its own section, ignoring case. The pointer goes into s.keys, so adding or
// erasing keys or parsing again makes it invalid.
KeySection* findKey(Store& s, std::string_view path)
{
    for (auto& k : s.keys)
        if (iequals(k.path, path))
            return &k;
    return nullptr;
}

// A key also exists when it is merely the parent of a stored one: with "A\B" in the file, "A"
// exists although findKey returns null for it. The root exists even in an empty store.
bool keyExists(const Store& s, std::string_view path)
{
    if (path.empty())
        return true;
    for (const auto& k : s.keys)
        if (iequals(k.path, path) || isBelow(k.path, path))
            return true;
    return false;
}

StoredValue* findValue(KeySection& k, std::string_view name)
{
    // The last of duplicate names wins, as when the file is read top to bottom.
    for (auto it = k.values.rbegin(); it != k.values.rend(); ++it)
        if (iequals(it->name, name))
            return &*it;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Text form.

void appendEscaped(std::string& out, std::string_view utf8)
{
    static const char* hex = "0123456789abcdef";
    for (char ch : utf8) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
}

// UTF-16 text to the quoted file form: valid pairs as UTF-8, lone surrogates as \uXXXX.
void appendQuotedUtf16(std::string& out, std::u16string_view text)
{
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    // Start of the text not yet written. Ordinary characters and valid pairs just lengthen this
    // run; it is converted in one piece when a lone surrogate or the end is reached.
    size_t runStart = 0;
    auto flush = [&](size_t end) {
        appendEscaped(out, utf16ToUtf8(text.substr(runStart, end - runStart)));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        bool high = c >= 0xD800 && c <= 0xDBFF;
        bool low = c >= 0xDC00 && c <= 0xDFFF;
        // A high surrogate followed by a low one is a valid pair: both units are stepped over and
        // stay in the run.
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (high || low) {
            flush(i);
            out += "\\u";
            for (int s = 12; s >= 0; s -= 4)
                out.push_back(hex[(c >> s) & 15]);
            runStart = i + 1;
        }
    }
    flush(text.size());
    out.push_back('"');
}

void appendQuotedName(std::string& out, std::string_view name)
{
    out.push_back('"');
    appendEscaped(out, name);
    out.push_back('"');
}

// Value of one hex digit in either case, or -1, which callers must test before using the result in
// arithmetic.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted string starting at s[pos] == '"' into UTF-16; pos ends after the closing quote.
bool parseQuoted(std::string_view s, size_t& pos, std::u16string& out)
{
    if (pos >= s.size() || s[pos] != '"')
        return false;
    ++pos;
    // Collects UTF-8 bytes until an escape or the closing quote. Converting whole runs is needed
    // because a character may span several bytes; invalid UTF-8 makes the whole string unreadable.
    std::string run;
    out.clear();
    auto flushRun = [&]() -> bool {
        std::u16string part;
        if (!utf8ToUtf16(run, part))
            return false;
        out += part;
        run.clear();
        return true;
    };
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"')
            return flushRun();
        if (c != '\\') {
            run.push_back(c);
            continue;
        }
        if (pos >= s.size())
            return false;
        char e = s[pos++];
        switch (e) {
        case '\\': run.push_back('\\'); break;
        case '"': run.push_back('"'); break;
        case 'n': run.push_back('\n'); break;
        case 'r': run.push_back('\r'); break;
        case 't': run.push_back('\t'); break;
        case '0': run.push_back('\0'); break;
        case 'u': {
            if (pos + 4 > s.size())
                return false;
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                int d = hexDigit(s[pos + k]);
                if (d < 0)
                    return false;
                v = v * 16 + static_cast<uint32_t>(d);
            }
            pos += 4;
            // The run goes out before the escaped unit so that the text keeps its order. The unit
            // itself is appended directly as UTF-16, since a lone surrogate has no valid UTF-8
            // form to pass through run.
            if (!flushRun())
                return false;
            out.push_back(static_cast<char16_t>(v));
            break;
        }
        default: return false;
        }
    }
    return false;  // no closing quote
}

// Reads bytes of exactly two digits separated by commas, with blanks allowed around them: "01, ff"
// gives 1 and 255, while "1,2" fails. Empty text is valid and gives no bytes, which is how an
// empty value is read back.
bool parseHexBytes(std::string_view s, std::vector<uint8_t>& out)
{
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i >= s.size())
            break;
        if (i + 2 > s.size())
            return false;
        int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i < s.size()) {
            if (s[i] != ',')
                return false;
            ++i;
            // A trailing comma with nothing after it is not allowed.
            size_t j = i;
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t'))
                ++j;
            if (j >= s.size())
                return false;
        }
    }
    return true;
}

// Reads one name=data line. The line must not be empty, as its first character is read unchecked;
// parseStore skips empty ones. out is filled in at the end, so a failure leaves it unchanged.
bool parseValueLine(std::string_view line, StoredValue& out)
{
    size_t pos = 0;
    std::u16string name16;
    if (line[0] == '@') {
        pos = 1;
    } else if (!parseQuoted(line, pos, name16)) {
        return false;
    }
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (pos >= line.size() || line[pos] != '=')
        return false;
    ++pos;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    std::string_view rest = line.substr(pos);
    RegValue v;
    if (rest.starts_with("\"")) {
        std::u16string text;
        size_t p = 0;
        // Nothing may follow the closing quote; parseStore has already cut trailing blanks.
        if (!parseQuoted(rest, p, text) || p != rest.size())
            return false;
        v.type = RegType::String;
        // Strings are held as UTF-16 bytes, low byte first and with no terminator added: "A" is
        // stored as 41 00.
        v.data.resize(text.size() * 2);
        for (size_t i = 0; i < text.size(); ++i) {
            v.data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
            v.data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
    } else if (rest.starts_with("dword:")) {
        std::string_view digits = rest.substr(6);
        // One to eight digits, so the sum below cannot overflow 32 bits. "dword:1f" gives 31,
        // stored as the bytes 1f 00 00 00.
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t x = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            if (d < 0)
                return false;
            x = x * 16 + static_cast<uint32_t>(d);
        }
        v.type = RegType::Dword;
        v.data = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
                  static_cast<uint8_t>(x >> 24)};
    } else if (rest.starts_with("hex:")) {
        v.type = RegType::Binary;
        if (!parseHexBytes(rest.substr(4), v.data))
            return false;
    } else if (rest.starts_with("hex(")) {
        size_t close = rest.find("):");
        // The type digits run from index 4 to close: 4 means there are none, and more than 12
        // means over eight digits. In "hex(7):" close is 5.
        if (close == std::string_view::npos || close == 4 || close > 12)
            return false;
        uint64_t t = 0;
        for (char c : rest.substr(4, close - 4)) {
            int d = hexDigit(c);
            if (d < 0)
                return false;
            t = t * 16 + static_cast<uint64_t>(d);
        }
        if (t > 0xFFFFFFFFu)
            return false;
        v.type = static_cast<RegType>(static_cast<uint32_t>(t));
        if (!parseHexBytes(rest.substr(close + 2), v.data))
            return false;
    } else {
        return false;
    }
    out.name = utf16ToUtf8(name16);
    out.value = std::move(v);
    return true;
}

// Lines that could not be read are kept as comments with this mark, so a rewrite loses nothing
// and the next read does not stumble over them again.
const std::string kUnreadable = "; unreadable: ";

// Rebuilds the store from the file text in one pass. It has no failure result: a line that does
// not parse is kept as a comment and reading goes on. Lines before the first key header go to the
// preamble, later ones to the current section.
void parseStore(const std::string& text, const std::string& fileName, Store& store)
{
    store = Store{};
    KeySection* current = nullptr;
    size_t pos = 0;
    unsigned lineNo = 0;
    unsigned bad = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNo;
        // Cutting the carriage return here lets files with Windows line ends parse too.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t'))
            ++lead;
        std::string_view body = std::string_view(line).substr(lead);
        std::vector<std::string>& keep = current ? current->kept : store.preamble;
        if (body.empty())
            continue;
        if (body[0] == ';' || body[0] == '#') {
            keep.push_back(line);
            continue;
        }
        if (body[0] == '[' && body.back() == ']') {
            std::string path = normalizePath(body.substr(1, body.size() - 2));
            if (path.empty() || !validKeyPath(path)) {
                ++bad;
                keep.push_back(kUnreadable + line);
                continue;
            }
            // A header that repeats an earlier key, in whatever case, continues that section
            // instead of adding a second one, so findKey sees all of its values.
            current = findKey(store, path);
            if (!current) {
                store.keys.push_back(KeySection{path, {}, {}});
                // The pointer is taken after push_back, which may move the sections; one taken
                // earlier could dangle.
                current = &store.keys.back();
            }
            continue;
        }
        StoredValue sv;
        if (current && parseValueLine(body, sv)) {
            current->values.push_back(std::move(sv));
            continue;
        }
        ++bad;
        keep.push_back(kUnreadable + line);
        // Limits the debug output for a badly damaged file. Unreadable headers also raise the
        // count, though they print no message of their own.
        if (bad <= 3) {
            char msg[512];
            std::snprintf(msg, sizeof msg, "registry: %s:%u: unreadable line kept as a comment\n", fileName.c_str(), lineNo);
            debugOutput(msg);
        }
    }
    // Duplicate value names: the last one wins; drop the earlier ones so a write keeps one.
    for (auto& k : store.keys) {
        // A value survives if no later one has the same name: a=1, b=2, A=3 leaves b=2 and A=3.
        // The search looks ahead only, so it does not read entries that were already moved out.
        std::vector<StoredValue> unique;
        for (auto& v : k.values) {
            bool later = false;
            for (auto it = &v + 1; it != k.values.data() + k.values.size(); ++it)
                if (iequals(it->name, v.name)) {
                    later = true;
                    break;
                }
            if (!later)
                unique.push_back(std::move(v));
        }
        k.values = std::move(unique);
    }
}

// Produces the whole file text in the form parseStore reads, with values that do not fit their
// usual notation written as hex so that their bytes survive.
std::string formatStore(const Store& store)
{
    // This line comes back as a preamble comment on the next read. The loop below leaves it out,
    // or each write would add another copy.
    std::string out = "; quendelvis registry store (one [key] per section; see platform/README.md)\n";
    for (const auto& l : store.preamble)
        if (l.rfind("; quendelvis registry store", 0) != 0)
            out += l + "\n";
    static const char* hex = "0123456789abcdef";
    for (const auto& k : store.keys) {
        // The parser drops blank lines, so the one added before each header does not pile up over
        // rewrites.
        out += "\n[" + k.path + "]\n";
        for (const auto& l : k.kept)
            out += l + "\n";
        for (const auto& v : k.values) {
            if (v.name.empty())
                out += "@";
            else
                appendQuotedName(out, v.name);
            out += "=";
            const auto& d = v.value.data;
            // The type alone is not enough: a Dword that is not four bytes long, or a String with
            // an odd byte count, falls through to the hex form below with its type number.
            if (v.value.type == RegType::Dword && d.size() == 4) {
                char buf[16];
                // Low byte first: 78 56 34 12 becomes dword:12345678. The top byte is widened to
                // unsigned before the shift, so it cannot run into the sign bit of an int.
                uint32_t x = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
                std::snprintf(buf, sizeof buf, "dword:%08x", x);
                out += buf;
            } else if (v.value.type == RegType::String && d.size() % 2 == 0) {
                std::u16string text(d.size() / 2, u'\0');
                for (size_t i = 0; i < text.size(); ++i)
                    text[i] = static_cast<char16_t>(d[2 * i] | (d[2 * i + 1] << 8));
                appendQuotedUtf16(out, text);
            } else {
                // Plain "hex:" stands for Binary; other types carry their number in hex inside the
                // brackets, which lets types without a notation of their own survive a rewrite.
                if (v.value.type == RegType::Binary) {
                    out += "hex:";
                } else {
                    char buf[24];
                    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<uint32_t>(v.value.type));
                    out += buf;
                }
                for (size_t i = 0; i < d.size(); ++i) {
                    if (i)
                        out.push_back(',');
                    out.push_back(hex[d[i] >> 4]);
                    out.push_back(hex[d[i] & 15]);
                }
            }
            out += "\n";
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Hive files, cached in memory and re-read when the file changes on disk.

struct FileId {
    // Fingerprint that tells whether the file changed since it was read. A write through modify()
    // renames a new file into place, so the inode differs even when size and time happen to match.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    bool operator==(const FileId& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileId statFile(const std::string& path)
{
    // When stat fails the defaults stay, with size -1. A missing file therefore equals itself on
    // the next check and differs from an empty one.
    FileId id;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
    }
    return id;
}

// 64 MiB, or 67108864 bytes.
constexpr size_t kMaxFileSize = 64u << 20;

bool readFile(const std::string& path, std::string& out)
{
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return errno == ENOENT;  // a missing file is an empty store
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
        // A file over the limit is reported as unreadable instead of being cut short; a store
        // parsed from part of it would lose the rest at the next write. The check follows the
        // append, so memory exceeds the limit by at most one buffer.
        if (out.size() > kMaxFileSize) {
            ok = false;
            break;
        }
    }
    // fread returns 0 both at the end of the file and on an error; this tells them apart.
    if (std::ferror(f))
        ok = false;
    std::fclose(f);
    return ok;
}

// Creates the missing directories above file from the top down: for "/a/b/c" it looks at "/a/b"
// and, if that is missing, handles "/a" first. A name with no directory part, or one directly
// under the root, needs nothing.
bool makeParentDirs(const std::string& file)
{
    size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    std::string dir = file.substr(0, slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!makeParentDirs(dir))
        return false;
    // EEXIST counts as success because another process may have made the directory since the check
    // above.
    return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// The cached state of one hive, guarded by mu, which the RegKey methods take before calling in.
// Reads go through refresh() and changes through modify().
struct HiveCache {
    std::mutex mu;
    std::string file;
    FileId id;
    bool loaded = false;
    bool readable = true;  // false: the file exists but could not be read; writes are refused
    Store store;

    // Brings the cache up to date with the file; mu held.
    void refresh()
    {
        // The path is worked out on each call, so a change of the environment variables switches
        // to the other file at the next access.
        std::string current = registryFile(hive);
        FileId now = statFile(current);
        if (loaded && current == file && now == id)
            return;
        file = current;
        std::string text;
        // An empty path, meaning no location could be found, counts as unreadable: queries then
        // see an empty store and writes are refused.
        readable = !file.empty() && readFile(file, text);
        if (readable)
            parseStore(text, file, store);
        else
            store = Store{};
        id = statFile(file);
        loaded = true;
    }

    // Applies a change under the cross-process lock and writes the file; mu held.
    template <class F>
    bool modify(F&& change)
    {
        file = registryFile(hive);
        if (file.empty() || !makeParentDirs(file))
            return false;
        // The lock sits on a separate file because the rename below replaces the hive file; a lock
        // on that one would stay with the old inode and not hold back a process opening the new
        // one.
        std::string lockPath = file + ".lock";
        int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // Waits until other processes holding the lock let go of it.
        if (lockFd >= 0)
            ::flock(lockFd, LOCK_EX);
        // Forces a new read while the lock is held, so the change is applied to the latest
        // contents. Using the cached store could undo what another process has just written.
        loaded = false;
        refresh();
        bool ok = false;
        // A change that returns false cancels the write. An unreadable file is left alone, as its
        // store is empty and writing that would wipe the file.
        if (readable && change(store)) {
            std::string text = formatStore(store);
            // Placed beside the target because rename works only within one file system. The
            // process id keeps processes apart; threads are already kept apart by mu.
            std::string tmp = file + ".tmp." + std::to_string(::getpid());
            FILE* f = std::fopen(tmp.c_str(), "wb");
            if (f) {
                bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
                // fclose stands first so that it runs even after a short write; buffered data may
                // reach the disk only there, so its result counts as well.
                written = (std::fclose(f) == 0) && written;
                // The rename replaces the file in one step: a reader opens either the complete old
                // contents or the complete new ones.
                if (written && std::rename(tmp.c_str(), file.c_str()) == 0)
                    ok = true;
                else
                    std::remove(tmp.c_str());
            }
        }
        // Re-read what is on disk next time (a failed write must not leave the change cached).
        loaded = ok;
        // Remembers the file just written, so the next refresh() can use the store in memory
        // without reading it again.
        if (ok)
            id = statFile(file);
        if (lockFd >= 0) {
            ::flock(lockFd, LOCK_UN);
            ::close(lockFd);
        }
        return ok;
    }

    Hive hive;
};

// One cache per hive, created on first use and shared by all RegKey objects, so a change made
// through one is seen by the others.
HiveCache& cacheOf(Hive hive)
{
    static HiveCache user{.hive = Hive::CurrentUser};
    static HiveCache machine{.hive = Hive::LocalMachine};
    return hive == Hive::CurrentUser ? user : machine;
}

}  // namespace

std::string registryFile(Hive hive)
{
    if (hive == Hive::LocalMachine) {
        const char* env = std::getenv("QUENDELVIS_MACHINE_REGISTRY");
        // An empty variable counts as unset.
        if (env && *env)
            return env;
        return "/etc/quendelvis/registry";
    }
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored and HOME is used instead; otherwise the file would depend on the
    // working directory.
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/quendelvis/registry";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/quendelvis/registry";
    // No location at all: refresh() treats this as unreadable and modify() refuses to write.
    return {};
}

std::unique_ptr<RegKey> RegKey::open(Hive hive, const std::string& path, bool create)
{
    std::string norm = normalizePath(path);
    if (!validKeyPath(norm))
        return nullptr;
    HiveCache& c = cacheOf(hive);
    std::lock_guard lock(c.mu);
    c.refresh();
    // The root passes this test, so opening it needs no create and writes nothing.
    if (!keyExists(c.store, norm)) {
        if (!create)
            return nullptr;
        bool ok = c.modify([&](Store& s) {
            // Tested again because modify() has re-read the file and another process may have
            // added the key meanwhile; that still counts as success.
            if (!findKey(s, norm) && !keyExists(s, norm))
                s.keys.push_back(KeySection{norm, {}, {}});
            return true;
        });
        if (!ok)
            return nullptr;
    }
    // The object carries just the hive and the path, and each call looks the key up anew. After
    // the key is deleted, query() finds nothing and set() creates it again.
    return std::unique_ptr<RegKey>(new RegKey(hive, norm));
}

RegKey::~RegKey() = default;

std::optional<RegValue> RegKey::query(const std::string& name) const
{
    HiveCache& c = cacheOf(hive_);
    std::lock_guard lock(c.mu);
    c.refresh();
    KeySection* k = findKey(c.store, path_);
    // A key that exists only as the parent of others has no section and so no values.
    if (!k)
        return std::nullopt;
    StoredValue* v = findValue(*k, name);
    if (!v)
        return std::nullopt;
    return v->value;
}

// A missing value, one of another type and one of the wrong length all give the same empty result.
std::optional<uint32_t> RegKey::queryDword(const std::string& name) const
{
    auto v = query(name);
    if (!v || v->type != RegType::Dword || v->data.size() != 4)
        return std::nullopt;
    const auto& d = v->data;
    return d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
}

std::optional<std::u16string> RegKey::queryString(const std::string& name) const
{
    auto v = query(name);
    // An odd byte count cannot be UTF-16 text, so it is refused rather than cut.
    if (!v || v->type != RegType::String || v->data.size() % 2 != 0)
        return std::nullopt;
    std::u16string s(v->data.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(v->data[2 * i] | (v->data[2 * i + 1] << 8));
    // A stored terminator ends the text, as the registry's string reads do.
    if (auto z = s.find(u'\0'); z != std::u16string::npos)
        s.resize(z);
    return s;
}

bool RegKey::set(const std::string& name, const RegValue& value)
{
    if (path_.empty())
        return false;  // values live in keys, not at the hive's root
    // Only the validity of the conversion matters; the converted text is not used.
    std::u16string check;
    if (!utf8ToUtf16(name, check))
        return false;  // a name that could not be read back
    HiveCache& c = cacheOf(hive_);
    std::lock_guard lock(c.mu);
    return c.modify([&](Store& s) {
        KeySection* k = findKey(s, path_);
        // The key may have no section yet, being just a parent, or may have been deleted since it
        // was opened. k is taken again after push_back because the vector may have moved.
        if (!k) {
            s.keys.push_back(KeySection{path_, {}, {}});
            k = &s.keys.back();
        }
        // Replacing a value keeps its place in the file and the case in which its name was first
        // written.
        if (StoredValue* v = findValue(*k, name))
            v->value = value;
        else
            k->values.push_back(StoredValue{name, value});
        return true;
    });
}

bool RegKey::setDword(const std::string& name, uint32_t value)
{
    RegValue v;
    v.type = RegType::Dword;
    // Low byte first, the order queryDword and formatStore expect: 0x12345678 is stored as 78 56
    // 34 12.
    v.data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
              static_cast<uint8_t>(value >> 24)};
    return set(name, v);
}

bool RegKey::setString(const std::string& name, const std::u16string& value)
{
    RegValue v;
    v.type = RegType::String;
    // Two bytes per unit and no terminator. A null inside value is stored, but queryString ends
    // the text there.
    v.data.resize(value.size() * 2);
    for (size_t i = 0; i < value.size(); ++i) {
        v.data[2 * i] = static_cast<uint8_t>(value[i] & 0xFF);
        v.data[2 * i + 1] = static_cast<uint8_t>(value[i] >> 8);
    }
    return set(name, v);
}

bool RegKey::setBinary(const std::string& name, const void* data, size_t size)
{
    RegValue v;
    v.type = RegType::Binary;
    // Size 0 stores an empty value and data may then be null; with a larger size a null pointer is
    // refused.
    if (size) {
        if (!data)
            return false;
        const auto* p = static_cast<const uint8_t*>(data);
        v.data.assign(p, p + size);
    }
    return set(name, v);
}

bool RegKey::remove(const std::string& name)
{
    HiveCache& c = cacheOf(hive_);
    std::lock_guard lock(c.mu);
    c.refresh();
    KeySection* k = findKey(c.store, path_);
    // Asking for a missing name ends here, without taking the file lock or rewriting the file.
    if (!k || !findValue(*k, name))
        return false;
    return c.modify([&](Store& s) {
        KeySection* key = findKey(s, path_);
        // The file was re-read under the lock, so the key or value may be gone by now; returning
        // false then leaves the file as it is.
        if (!key)
            return false;
        auto& vals = key->values;
        size_t before = vals.size();
        std::erase_if(vals, [&](const StoredValue& v) { return iequals(v.name, name); });
        return vals.size() != before;
    });
}

std::vector<std::string> RegKey::valueNames() const
{
    HiveCache& c = cacheOf(hive_);
    std::lock_guard lock(c.mu);
    c.refresh();
    std::vector<std::string> names;
    // Names come in file order, with an empty string for the unnamed value. A key without a
    // section gives an empty list.
    if (KeySection* k = findKey(c.store, path_))
        for (const auto& v : k->values)
            names.push_back(v.name);
    return names;
}

std::vector<std::string> RegKey::subKeys() const
{
    HiveCache& c = cacheOf(hive_);
    std::lock_guard lock(c.mu);
    c.refresh();
    std::vector<std::string> names;
    for (const auto& k : c.store.keys) {
        if (!isBelow(k.path, path_))
            continue;
        // Leaves the part below this key, of which the first component is the child: with path_
        // "A", the key "A\B\C" gives "B\C" and so "B". The root has no separator to skip.
        std::string_view rest = std::string_view(k.path).substr(path_.empty() ? 0 : path_.size() + 1);
        std::string child(rest.substr(0, rest.find('\\')));
        bool seen = false;
        // Several stored keys can share a child: "A\B\C" and "a\b\D" give one entry, spelled as in
        // the first.
        for (const auto& n : names)
            if (iequals(n, child)) {
                seen = true;
                break;
            }
        if (!seen)
            names.push_back(std::move(child));
    }
    return names;
}

bool RegKey::deleteSubKey(const std::string& name)
{
    std::string child = normalizePath(name);
    // An empty name would make full the path of this key itself, or the whole hive at the root, so
    // it is refused.
    if (child.empty())
        return false;
    std::string full = path_.empty() ? child : path_ + "\\" + child;
    HiveCache& c = cacheOf(hive_);
    std::lock_guard lock(c.mu);
    c.refresh();
    if (!keyExists(c.store, full))
        return false;
    return c.modify([&](Store& s) {
        size_t before = s.keys.size();
        // Takes the key and everything below it, also when it has no section of its own. Deleting
        // "A\B" leaves "A\BC" in place.
        std::erase_if(s.keys, [&](const KeySection& k) { return iequals(k.path, full) || isBelow(k.path, full); });
        return s.keys.size() != before;
    });
}

}  // namespace platform
