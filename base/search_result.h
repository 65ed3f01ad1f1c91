/*
** search_result.h — the record every listing of the engine fills: a hit of a title search, a
** listed page or note. Plain text fields, cut to fit; the caller provides the storage. Inside the
** engine a record carries names, not links: the application turns a name into a link to its own
** route. The exported title search (zim_search) hands programs that link the engine a record
** ready for display instead: a link in `url` and a sentence in `snippet`.
*/
#ifndef WIKI_SEARCH_RESULT_H
#define WIKI_SEARCH_RESULT_H

#ifdef __cplusplus
extern "C" {
#endif

/* One search hit or listed item: its title, its name (an archive entry's URL without namespace,
** a note's path in its folder without extension) or, from zim_search, its link ("/wiki/" and the
** name), and a plain-text snippet, possibly empty. `url` and `name` are one field under two names:
** the exported record's and the engine's. */
#define SEARCH_FIELD_SIZE 256
typedef struct search_result {
    char title[SEARCH_FIELD_SIZE];
    union {
        char url[SEARCH_FIELD_SIZE];
        char name[SEARCH_FIELD_SIZE];
    };
    char snippet[SEARCH_FIELD_SIZE];
} search_result;

#ifdef __cplusplus
}
#endif

#endif /* WIKI_SEARCH_RESULT_H */
