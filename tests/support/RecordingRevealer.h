#pragma once

// A file manager stand-in that records what the screen asks it to show:
//
//     QList<QUrl> shown;
//     model.setFileRevealer(std::make_unique<RecordingRevealer>(&shown));

#include "model/DesktopServices.h"

#include <QList>
#include <QUrl>

class RecordingRevealer : public FileRevealer
{
public:
    explicit RecordingRevealer(QList<QUrl> *shown) : m_shown(shown) {}
    void reveal(const QUrl &file) override { m_shown->append(file); }

private:
    QList<QUrl> *m_shown;
};
