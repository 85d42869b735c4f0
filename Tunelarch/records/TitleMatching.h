#pragma once

#include <QString>

// Reducing titles and artists to comparable forms and scoring how well two
// texts agree. Pure functions; any thread may call them.
namespace ArtworkService {

// Lower-case key of ASCII letters and digits separated by single spaces,
// without featuring clauses and video or version labels.
QString normalise(const QString &text);
// The same key for texts in any script: letters of every script with their
// marks, digits and symbols (emoji among them) are kept, separated by single
// spaces; Latin letters fold as in normalise(). For the texts whose letters
// and digits normalise() throws away.
QString normaliseAnyScript(const QString &text);
// The title without bracketed extras and trailing version descriptions.
QString coreTitle(const QString &title);
// The title without featured artists, video and audio labels and note symbols.
QString catalogueTitle(const QString &title);
// 0...1: how well two texts agree once normalised.
double similarity(const QString &a, const QString &b);
// 0...1: the share of the text's words found in the context.
double contextAffinity(const QString &text, const QString &context);
// Whether a tag reads like a video or uploader label.
bool looksLikeNoise(const QString &text);
// The name after a featuring marker, or the empty text.
QString featuredArtist(const QString &text);

} // namespace ArtworkService
