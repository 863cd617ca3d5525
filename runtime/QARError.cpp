/*
 * Picks a status value's text by range, from a static table or from the value itself.
 */
#include "runtime/QARError.h"

const char* GetErrorMessage(QARError error) {
  static const char* const messages[] = {
      "関数は成功しました。",         "関数は失敗しました。",
      "処理が中断されました。",       "不正なパラメータが指定されました。",
      "関数はタイムアウトしました。", "処理がペンディング状態です。",
      "処理は継続中です。",
  };
  // Must come before the final cast, which would return this all-ones value as a pointer.
  if (error == resultUnsupported) return "未対応の機能を利用しようとしました。";
  if (error < sizeof messages / sizeof messages[0]) return messages[error];
  if (error < 0x10000) return "未知のエラーコードです。";
  return reinterpret_cast<const char*>(error);
}
