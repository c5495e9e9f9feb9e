#include "platform/Text.h"

#include <QFile>

int AnsiCompareText(const std::string& a, const std::string& b)
{
    return QString::compare(toQString(a), toQString(b), Qt::CaseInsensitive);
}

bool textEquals(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    return AnsiCompareText(a, b) == 0;
}

QString toQString(const std::string& text)
{
    return QFile::decodeName(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
}

std::string fromQString(const QString& text)
{
    const QByteArray bytes = QFile::encodeName(text);
    return std::string(bytes.constData(), size_t(bytes.size()));
}
