#pragma once

#include <QString>

// Condenses a search answer into the text of the results card: for each of the first `take`
// usable results a bullet line with the title, then the snippet and the link, CRLF line
// breaks, one empty line between entries, the whole trimmed and cut at `limit` UTF-16 code
// units followed by "…". Throws UserError when the body does not have the expected JSON types.

// Google's answer: "items" of {"title", "snippet", "link"}.
QString ExtractInfoFromGoogle(const QString& json, int take, int limit);

// SearXNG's answer: "results" of {"title", "content", "url"}, condensed by the same rules.
QString ExtractInfoFromSearxng(const QString& json, int take, int limit);
