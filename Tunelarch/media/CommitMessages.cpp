/*
 * Turns a failed save into one sentence for the user, naming the file in curly quotes. described
 * lowers the first letter of the system's errno text so it can sit inside a sentence.
 * systemFailureMessage gives a whole sentence for each errno value. reasonOf gives a short clause
 * that renameFailedMessage, notPutBackMessage and unprotectedMessage fit into sentences of their
 * own. Codes without a case of their own fall back to the system's description.
 */
#include "media/CommitMessages.h"

#include <cerrno>
#include <cstring>

namespace ArtworkService::Save {

QString quoted(const QString &name)
{
    // For example, Song.mp3 becomes “Song.mp3”, between U+201C and U+201D.
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

QString described(int code)
{
    QString text = QString::fromLocal8Bit(std::strerror(code));
    // The check keeps an empty description from being indexed at position 0.
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

QString systemFailureMessage(int code, const QString &name, bool reading)
{
    const QString file = quoted(name);
    // This comes before the switch so a refused read gets its own sentence; the switch's EACCES
    // and EPERM case speaks of changing the file.
    if (reading && (code == EACCES || code == EPERM))
        return QStringLiteral("You are not allowed to read %1, so it cannot be saved; it was left as it is.").arg(file);
    switch (code) {
    case ENOSPC:
        return QStringLiteral("There is not enough free space on the disk to save %1; it was left as it is.").arg(file);
    case EDQUOT:
        return QStringLiteral("Your share of the disk is used up, so %1 could not be saved; it was left as it is.")
            .arg(file);
    case EROFS:
        return QStringLiteral("%1 is on a disk that can only be read, so it cannot be changed.").arg(file);
    case EACCES:
    case EPERM:
        return QStringLiteral("You are not allowed to change %1 or its folder; it was left as it is.").arg(file);
    case ENOENT:
        return QStringLiteral("%1 or its folder is no longer there.").arg(file);
    case ENOTDIR:
    case EISDIR:
        return QStringLiteral("%1 is not a file that can be saved.").arg(file);
    case ELOOP:
        return QStringLiteral("%1 is a link that leads round in a circle, so it cannot be saved.").arg(file);
    case ENAMETOOLONG:
        return QStringLiteral("The name of %1 is too long for this disk.").arg(file);
    case EINVAL:
        return QStringLiteral("The name of %1 holds a character no file name may hold.").arg(file);
    case EIO:
        return QStringLiteral("The disk failed while %1 was being saved; it was left as it is.").arg(file);
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("%1 is in use by another program; it was left as it is.").arg(file);
    case EFBIG:
        return QStringLiteral("%1 would grow too large for this disk; it was left as it is.").arg(file);
    default:
        // With glibc, EPIPE's “Broken pipe” appears here as “broken pipe”.
        return QStringLiteral("%1 could not be saved (%2); it was left as it is.").arg(file, described(code));
    }
}

QString reasonOf(int code, bool sticky)
{
    switch (code) {
    case EEXIST:
    case ENOTEMPTY:
        // rename(2) reports a non-empty folder at the new name with either code, so both read as
        // the name being taken.
        return QStringLiteral("another file took the new name meanwhile");
    case EACCES:
    case EPERM:
        // sticky alters only the wording for EACCES and EPERM; every other code ignores it.
        return sticky ? QStringLiteral("in this shared folder only the file's owner may rename it")
                      : QStringLiteral("you are not allowed to change files in this folder");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EROFS:
        return QStringLiteral("the disk can only be read");
    case ENOENT:
        return QStringLiteral("the file or its folder is no longer there");
    case ENAMETOOLONG:
        return QStringLiteral("the new name is too long for this disk");
    case EXDEV:
        return QStringLiteral("the new name is on another disk");
    case EIO:
        return QStringLiteral("the disk failed");
    default:
        return described(code);
    }
}

QString renameFailedMessage(int code, bool sticky)
{
    // For example, EXDEV gives “Could not safely save the renamed file: the new name is on another
    // disk.”
    return QStringLiteral("Could not safely save the renamed file: ") + reasonOf(code, sticky) + QLatin1Char('.');
}

QString notPutBackMessage(int code, const QString &name, const QString &kept)
{
    // reasonOf is called here without sticky, so a refused change reads as not being allowed in
    // the folder.
    return QStringLiteral("%1 could not be saved (%2), and its old version could not be put back into it; ")
               .arg(quoted(name), reasonOf(code))
        + (kept.isEmpty() ? QStringLiteral("it is kept as a hidden file in the same folder.")
                          : QStringLiteral("it is kept as %1 in the same folder.").arg(quoted(kept)));
}

QString unprotectedMessage(const QString &name, const ProcessGuard::PutBack &refused)
{
    QString because;
    // Only unreadable and noList have their own wording; any other failure reads as the crash
    // helper refusing the file.
    switch (refused.failure) {
    case ProcessGuard::PutBack::unreadable:
        because = QStringLiteral("the file or its folder could not be read (%1)").arg(described(refused.code));
        break;
    case ProcessGuard::PutBack::noList:
        because = QStringLiteral("it could not keep a note of the save in your cache folder");
        // A code of 0 leaves out the parenthesised reason, since there is no errno value to
        // explain.
        if (refused.code)
            because += QStringLiteral(" (") + reasonOf(refused.code) + QLatin1Char(')');
        break;
    default:
        because = QStringLiteral("its helper that puts files back after a crash could not take this one on");
        break;
    }
    // For example, “a.mp3” refused for noList with ENOSPC ends “…because it could not keep a note
    // of the save in your cache folder (the disk is full).”
    return QStringLiteral("%1 was left as it is: the app could not make sure that its old version would come back "
                          "should the app stop halfway through the save, because %2.")
        .arg(quoted(name), because);
}

QString changedWhileWrittenMessage(const QString &name, const QString &kept)
{
    // The text admits the file may hold parts of both versions, because the other program's writes
    // and the save's may have mixed.
    return QStringLiteral("Another program changed %1 while it was being saved, so it was not saved and may now hold "
                          "parts of both versions; ")
               .arg(quoted(name))
        + (kept.isEmpty() ? QStringLiteral("its old version is kept as a hidden file in the same folder.")
                          : QStringLiteral("its old version is kept as %1 in the same folder.").arg(quoted(kept)));
}

QString undecodableMessage(const QString &name)
{
    // Used for ffmpeg's own failures, which have no errno value to describe.
    return QStringLiteral("%1 could not be read as MP3 audio, so it cannot be saved.").arg(quoted(name));
}

} // namespace ArtworkService::Save
