/*
** search_result.h — the record every listing of the engine fills: a hit of a title or full-text
** search, a listed page or note. Plain text fields, cut to fit; the caller provides the storage.
*/
#ifndef WIKI_SEARCH_RESULT_H
#define WIKI_SEARCH_RESULT_H

#ifdef __cplusplus
extern "C" {
#endif

/* One search hit or listed item. */
#define SEARCH_FIELD_SIZE 256
typedef struct search_result {
    char title[SEARCH_FIELD_SIZE];
    char url[SEARCH_FIELD_SIZE];     /* a link under "/wiki/" */
    char snippet[SEARCH_FIELD_SIZE];
} search_result;

#ifdef __cplusplus
}
#endif

#endif /* WIKI_SEARCH_RESULT_H */
