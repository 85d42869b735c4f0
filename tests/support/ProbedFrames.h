#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The audio frames in ffprobe's answer to `-show_entries packet=pos,size -of
// compact` (one "packet|size=…|pos=…" line a frame): each frame's offset and
// size, in order.
inline QList<QPair<qint64, qint64>> probedFrames(const QByteArray &answer)
{
    QList<QPair<qint64, qint64>> frames;
    for (const QByteArray &line : answer.split('\n')) {
        qint64 pos = -1, size = -1;
        for (const QByteArray &field : line.trimmed().split('|')) {
            if (field.startsWith("pos="))
                pos = field.mid(4).toLongLong();
            else if (field.startsWith("size="))
                size = field.mid(5).toLongLong();
        }
        if (pos >= 0 && size > 0)
            frames.append({pos, size});
    }
    return frames;
}
