#pragma once
// Line lists as the tests write them (QByteArrayList) and as notices/ takes them.

#include "notice_file.h"

#include <QByteArrayList>

inline notices::LineList toLineList(const QByteArrayList &lines)
{
    notices::LineList result;
    for (const QByteArray &line : lines)
        result.push_back(line.toStdString());
    return result;
}

inline QByteArrayList fromLineList(const notices::LineList &lines)
{
    QByteArrayList result;
    for (const std::string &line : lines)
        result.append(QByteArray::fromStdString(line));
    return result;
}
