// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/text/Text.h"

#include "platform/text/Utf8.h"

#include <QStringDecoder>

namespace {

// Decodes UTF-8; false when the bytes are not valid UTF-8, since two
// different invalid names would both decode to replacement characters.
bool decodeStrict(const std::string& text, QString& out)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    out = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    return !decoder.hasError();
}

} // namespace

char32_t foldCaseBeyondAscii(char32_t c)
{
    if (c >= utf8InvalidBase)
        return c;
    return QChar::toCaseFolded(c);
}

bool sameFileType(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (foldCase(decodeUtf8(a, i)) != foldCase(decodeUtf8(b, j)))
            return false;
    }
    return i == a.size() && j == b.size();
}

void appendFoldedCase(std::string_view text, std::string& out)
{
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const char32_t c = decodeUtf8(text, pos);
        if (c >= utf8InvalidBase)
            out.append(text.substr(start, pos - start));
        else
            appendUtf8(foldCase(c), out);
    }
}

std::string foldedCase(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendFoldedCase(text, out);
    return out;
}

// Names are raw bytes, normally UTF-8. A byte that is not part of valid UTF-8
// becomes a lone low surrogate (U+DC80..U+DCFF) and turns back into the same
// byte, so a name that is not valid text survives the widgets unchanged.
QString toQString(const std::string& text)
{
    QString out;
    if (decodeStrict(text, out))
        return out;
    out.clear();
    out.reserve(qsizetype(text.size()));
    for (size_t pos = 0; pos < text.size();) {
        const char32_t code = decodeUtf8(text, pos);
        if (code >= utf8InvalidBase) {
            out += QChar(char16_t(0xDC00 + (code - utf8InvalidBase)));
        } else if (code >= 0x10000) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(char16_t(code));
        }
    }
    return out;
}

std::string fromQString(const QString& text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t code = text[i].unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(char16_t(code), text[i + 1].unicode());
            ++i;
        } else if (code >= 0xDC80 && code <= 0xDCFF) {
            out += char(code - 0xDC00); // an escaped raw byte
            continue;
        }
        appendUtf8(code, out);
    }
    return out;
}
