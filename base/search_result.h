/*
** search_result.h — the record every listing of the engine fills: a hit of a title search, a
** listed page or note. Plain text fields, cut to fit; the caller provides the storage. A record
** carries names, not links: the application turns a name into a link to its own route.
*/
#ifndef WIKI_SEARCH_RESULT_H
#define WIKI_SEARCH_RESULT_H

#ifdef __cplusplus
extern "C" {
#endif

/* One search hit or listed item: its title, its name (an archive entry's URL without namespace,
** a note's path in its folder without extension) and a plain-text snippet, possibly empty. */
#define SEARCH_FIELD_SIZE 256
typedef struct search_result {
    char title[SEARCH_FIELD_SIZE];
    char name[SEARCH_FIELD_SIZE];
    char snippet[SEARCH_FIELD_SIZE];
} search_result;

#ifdef __cplusplus
}
#endif

#endif /* WIKI_SEARCH_RESULT_H */
