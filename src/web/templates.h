// The page templates of the web search, compiled into the program (a CGI process should
// not depend on finding files at run time). Texts are UTF-8 here; the pages go out in
// CP932 with the charset declared.
//
// Tags (<#Name>) are filled by the module (KensakuCGI.h):
//   search page: ToshoMes, NDC1 .. NDC10
//   result list: Count, Table, SearchPage
//   detail page: Seikyu, No, Title, Author, Series, Publisher, Year, Size, Page, Place,
//                Content, Kashidashi, SearchPage
// SearchPage is the program's own address (the link back to the search form).
#pragma once

namespace kv::web {

extern const char kSearchPageTemplate[];
extern const char kResultListTemplate[];
extern const char kDetailPageTemplate[];

}  // namespace kv::web
