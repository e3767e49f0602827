// SPDX-License-Identifier: MIT
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "Merge.h"

namespace tessmoor {

namespace {

// Builds the one-line text a failed merge reports and makes the file data quoted in it fit for a
// terminal. A MergeError starts with a kind and a reason; SetFile and SetRecord add the place as
// it becomes known, and each call rebuilds the whole message through Format, so their order does
// not matter. Paths and quoted records pass through Visible, records through Shown first, which
// cuts them at this many bytes. FailureMessage turns the exception being handled into such a text,
// with one shared wording when memory runs out.
constexpr size_t kRecordShown = 80;

std::string FileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // With no slash the whole path is the name; "a/b.obj" gives "b.obj".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The views returned point at string literals, so the kind stays valid after the record's buffer
// is gone. The blank after the letter is required: "vn 0 0 1" is a "record", not a "vertex".
std::string_view RecordKind(std::string_view record) {
    if (record.size() >= 2 && record[1] == ' ') {
        if (record[0] == 'f') {
            return "face";
        }
        if (record[0] == 'v') {
            return "vertex";
        }
    }
    return "record";
}

// A path as a message names it; an empty one as "", so that the message
// does not begin with a colon.
std::string Named(const std::string& path) {
    return path.empty() ? "\"\"" : MergeError::Visible(path);
}

// The length of the UTF-8 sequence that starts `text`, 0 when it is none
// (a stray or overlong byte, a surrogate, past U+10FFFF, cut short).
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // A length is picked before the lead byte is checked, so a stray byte gets 2 here and is
    // refused just below. `text` must hold at least one byte.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // Only the second byte can tell these cases: E0 80 and F0 80 start overlong forms, ED A0 a
    // surrogate, F4 90 a value past U+10FFFF.
    const unsigned char second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

}  // namespace

// Goes through the text one UTF-8 sequence at a time. Well-formed characters are copied, a tab
// becomes \t, and control or malformed bytes become \x and two hex digits, so byte 1B shows as
// \x1B.
std::string MergeError::Visible(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&](unsigned char byte) {
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 15];
    };
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // The C1 controls (U+0080 to U+009F: CSI among them) act on a
            // terminal as the C0 ones do; a byte that is not UTF-8 is shown
            // as itself rather than as whatever the terminal makes of it.
            const size_t length = Utf8SequenceLength(text.substr(at));
            if (length == 0 ||
                (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
                // A malformed sequence gives up one byte only, so reading resumes at the next byte
                // and a good character after it survives. A C1 control is two valid bytes, both
                // escaped: C2 9B shows as \xC2\x9B.
                const size_t escaped = length == 0 ? 1 : 2;
                for (size_t i = 0; i < escaped; ++i) {
                    escape(static_cast<unsigned char>(text[at + i]));
                }
                at += escaped;
            } else {
                shown.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else {
            shown += c;
        }
        ++at;
    }
    return shown;
}

// Cut to about 80 characters, never inside a UTF-8 sequence.
std::string MergeError::Shown(std::string_view text) {
    if (text.size() <= kRecordShown) {
        return Visible(text);
    }
    size_t end = kRecordShown;
    // Reading text[end] is in range because the text is longer than the limit. A three-byte
    // character at offsets 79 to 81 moves the cut from 80 back to 79. The cut comes before the
    // escaping, so the result can still be longer than the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return Visible(text.substr(0, end)) + "...";
}

MergeError::MergeError(MergeErrorKind kind, std::string reason)
    : kind_(kind), reason_(std::move(reason)) {
    Format();
}

void MergeError::SetFile(std::string path) {
    file_ = std::move(path);
    Format();
}

// Keeps a shortened, escaped copy of the record rather than a view, so the error can outlive the
// buffer it was read from.
void MergeError::SetRecord(int64_t line, std::string_view record) {
    line_ = line;
    recordKind_ = RecordKind(record);
    record_ = Shown(record);
    Format();
}

void MergeError::Format() {
    switch (kind_) {
        case MergeErrorKind::Path:
            // The reason is the whole message here; file and line are left out even when set.
            message_ = Visible(reason_);
            return;
        case MergeErrorKind::List:
            message_ = Named(file_) + ": cannot be listed: " + reason_;
            return;
        case MergeErrorKind::Open:
            message_ = Named(file_) + ": cannot be opened: " + reason_;
            return;
        case MergeErrorKind::Read:
            message_ = Named(file_) + ": cannot be read";
            if (line_ == 1) {
                message_ += " before its first line";
            } else if (line_ > 1) {
                message_ += " after line " + std::to_string(line_ - 1);
            }
            message_ += ": " + reason_;
            return;
        case MergeErrorKind::Encoding:
            // The reason follows "is", so it has to be worded to complete that sentence.
            message_ = (file_.empty() ? std::string("the model") : Named(file_)) + " is " + reason_;
            return;
        case MergeErrorKind::Save:
            // Without a file: the output was standard output.
            message_ = file_.empty()
                           ? "The model was not written to standard output: " + reason_
                           : "The model was not saved to \"" + Visible(file_) + "\": " + reason_;
            return;
        case MergeErrorKind::Unsynced:
            message_ =
                "The model was saved to \"" + Visible(file_) +
                "\", but the save may not be durable: its folder could not be synced: " + reason_;
            return;
        case MergeErrorKind::Conversion:
        case MergeErrorKind::OutOfRange:
        case MergeErrorKind::Overflow:
            break;
    }
    message_.clear();
    if (!file_.empty()) {
        message_ = Visible(FileName(file_));
    }
    if (line_ > 0) {
        message_ += (message_.empty() ? "line " : ", line ") + std::to_string(line_) + ": " +
                    std::string(recordKind_) + " \"" + record_ + "\"";
    }
    message_ += (message_.empty() ? "" : ": ") + reason_;
}

bool RefusedForTextureOrNormalIndices(const MergeError& error) {
    // The reason is searched, not compared, so the fixed phrase may have other text around it.
    return error.Kind() == MergeErrorKind::Conversion &&
           error.Reason().find(kIndicesNotSupported) != std::string::npos;
}

// Must be called from inside a catch block: the bare throw raises the current exception again, and
// with none it ends the program. The handlers run from specific to general, as std::exception
// placed earlier would take the memory failures too. Something not derived from std::exception
// passes through to the caller.
std::string FailureMessage() {
    try {
        throw;
    } catch (const MergeError& error) {
        return error.Message();
    } catch (const std::bad_alloc&) {
        return std::string(kOutOfMemoryMessage);
    } catch (const std::length_error&) {
        return std::string(kOutOfMemoryMessage);
    } catch (const std::system_error& error) {
        // What a thread start reports when its stack cannot be mapped.
        if (error.code() == std::errc::resource_unavailable_try_again ||
            error.code() == std::errc::not_enough_memory) {
            return std::string(kOutOfMemoryMessage);
        }
        return error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace tessmoor
