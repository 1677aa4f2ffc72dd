/*
 * Holds the three HTML pages of the web search as raw string literals, each with <#Name> tags that
 * the module's actions fill through cgi::ProducePage: the search form, the result list and one
 * book's detail. The search page writes its form and kana keys by script. The global B records
 * which of the seven entry fields was last focused or clicked (1 to 7), Field() picks FieldNames[B
 * - 1], and Add and Back append to or drop the last character of that field. The keyboard loop
 * makes one button per character of each KanaRows string, turns each full-width space into a gap,
 * and ends the last row with 空白, 後退 and the submit button. Option value 10 means all classes;
 * options 0 to 9 are labelled by NDC10 and NDC1 to NDC9, so NDC10 names class 0.
 */
#include "web/templates.h"

namespace kv::web {

// The search page. The form and the kana keyboard are written by script, as they always
// were: the keys write into the entry field last clicked (B), which a plain form cannot do.
// Tag values inside the script are escaped for HTML and free of quotes and backslashes
// (KensakuCGI.cpp), so they cannot end a script string.
const char kSearchPageTemplate[] =
    R"HTML(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html>
<head>
<meta HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=Shift_JIS">
<title>図書検索（キラベル）</title>
<script type="text/javascript">
<!--
var B = 1;
var FieldNames = ["title1", "title2", "title3", "Author", "KeyWord1", "KeyWord2", "KeyWord3"];
function Field() { return document.forms["kensaku"].elements[FieldNames[B - 1]]; }
function Add(c) { var f = Field(); f.value = f.value + c; }
function Back() { var f = Field(); f.value = f.value.substring(0, f.value.length - 1); }
//-->
</script>
</head>
<body bgcolor="#DCFEDE">
<table border="1" cellpadding="10" bgcolor="#FAF9C9" align="center"><tr><td>
<font size="5">図書館資料検索　<em>Webキラベル(Kiravel) V3.6</em></font>
</td></tr></table>
<p><marquee bgcolor="#F7FDAC"><#ToshoMes></marquee></p>
<script type="text/javascript">
<!--
function Entry(name, n) {
  return '<input type="text" name="' + name + '" size="30" style="font-size:14pt"' +
         ' onfocus="B=' + n + '" onclick="B=' + n + '">';
}
document.write('<form name="kensaku">');
document.write('　書名／よみ　' + Entry('title1', 1) + Entry('title2', 2) + Entry('title3', 3) + '<br>');
document.write('著者名／よみ　' + Entry('Author', 4) + '　著者名は姓と名の間に「空白」を入れてください<br>');
document.write('　キーワード　' + Entry('KeyWord1', 5) + Entry('KeyWord2', 6) + Entry('KeyWord3', 7) + '<br>');
document.write('　　　　分類　<select name="Bunrui" style="font-size:14pt">' +
  '<option value="10" selected>全ての分類</option>' +
  '<option value="0">0 <#NDC10></option>' +
  '<option value="1">1 <#NDC1></option>' +
  '<option value="2">2 <#NDC2></option>' +
  '<option value="3">3 <#NDC3></option>' +
  '<option value="4">4 <#NDC4></option>' +
  '<option value="5">5 <#NDC5></option>' +
  '<option value="6">6 <#NDC6></option>' +
  '<option value="7">7 <#NDC7></option>' +
  '<option value="8">8 <#NDC8></option>' +
  '<option value="9">9 <#NDC9></option>' +
  '</select>');
document.write('　　　　　　<input type="reset" value="条件クリア"><br>');
document.write('<table border="1" bgcolor="#FEE1DA" align="center" style="font-size:12pt"><tr><td>' +
  '注意事項<br>' +
  'わかるところだけ言葉を入れ、検索ボタンを押してください。ひらがな、漢字、カタカナのいずれでも検索できます。<br>' +
  '読みで入力するときは助詞は、「は」→「わ」、「へ」→「え」、「を」→「お」で入力してください。' +
  '</td></tr></table>');
var KanaRows = [
  "あいうえお　はひふへほ　がぎぐげご　ぁぃぅぇ",
  "かきくけこ　まみむめも　ざじずぜぞ　ぉゃゅょ",
  "さしすせそ　やゆよ「」　だぢづでど　っー",
  "たちつてと　らりるれろ　ばびぶべぼ",
  "なにぬねの　わゐゑをん　ぱぴぷぺぽ"
];
for (var r = 0; r < KanaRows.length; r++) {
  var line = (r > 0) ? '　　　　' : '';
  for (var i = 0; i < KanaRows[r].length; i++) {
    var c = KanaRows[r].charAt(i);
    if (c == '　') {
      line += '　';
    } else {
      line += '<input type="button" value="' + c + '" style="font-size:18pt" onclick="Add(\'' + c + '\')">';
    }
  }
  if (r == KanaRows.length - 1) {
    line += '　<input type="button" value="空白" style="font-size:18pt" onclick="Add(\' \')">' +
            '<input type="button" value="後退" style="font-size:18pt" onclick="Back()">' +
            '<input type="submit" value="検索実行" style="font-size:18pt; color:blue">';
  }
  document.write(line + '<br>');
}
document.write('</form>');
//-->
</script>
</body>
</html>
)HTML";

// Filled by the default action. Count is the full number of hits, while Table holds at most
// kMaxListRows rows, so with 120000 hits the count line says 120000 but the table shows 99999.
// Table goes in unescaped because ProduceTable already returns HTML. The back link uses the
// browser history because a separate request for the list only gets the 404 page of /list.
const char kResultListTemplate[] =
    R"HTML(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html>
<head>
<meta HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=Shift_JIS">
<title>キラベル(Kiravel)　検索結果一覧</title>
</head>
<body>
該当する資料は<#Count>件です
<#Table>
<H3 align="right"><A HREF = 'JavaScript:history.back();'>[検索画面に戻る]</a></H3>
</body>
</html>
)HTML";

// Filled by the /Detail action, which HTML-escapes every value, so tags can stand in text and
// inside the SearchPage href alike. Seikyu joins 分類記号, 図書記号 and 巻冊記号 with slashes, e.g. 913/ア/2.
// Size and Page append (cm) and p. even when the field is empty. Kashidashi stays empty unless an
// open loan is found; then it reads 貸出中 返却予定日は followed by the due date.
const char kDetailPageTemplate[] =
    R"HTML(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html>
<head>
<meta HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=Shift_JIS">
<title>キラベル(Kiravel)　検索結果詳細</title>
<style type="text/css">
<!--
td { font-size: 14pt; }
-->
</style>
</head>
<body bgcolor="#fee8da">
<h2 align="center">キラベル(Kiravel)　検索結果詳細</h2>
<table border="1" bgcolor="#FCFBE2" width="599" align="center">
<tr><td width="85"><b><font size="+1">請求番号</font></b></td><td width="498"><font size="+1"><#Seikyu></font></td></tr>
<tr><td width="85"><b><font size="+1">登録番号</font></b></td><td width="498"><font size="+1"><#No></font></td></tr>
<tr><td width="85"><b>書名</b></td><td width="498"><#Title></td></tr>
<tr><td width="85"><b>著者名</b></td><td width="498"><#Author></td></tr>
<tr><td width="85"><b>叢書名</b></td><td width="498"><#Series></td></tr>
<tr><td width="85"><b>出版者</b></td><td width="498"><#Publisher>　<#Year></td></tr>
<tr><td width="85"><b>大きさ</b></td><td width="498"><#Size>　<#Page></td></tr>
<tr><td width="85"><b>所在</b></td><td width="498"><#Place></td></tr>
<tr><td width="85"><b>内容</b></td><td width="498"><#Content></td></tr>
<tr><td width="85"><b>利用状況</b></td><td width="498"><#Kashidashi></td></tr>
</table>
<H3 align="right"><A HREF="JavaScript:history.back();">[一覧に戻る]</A>　<A HREF="<#SearchPage>">[検索画面に戻る]</A></H3>
</body>
</html>
)HTML";

}  // namespace kv::web
