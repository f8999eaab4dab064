// The languages tags are translated into, and the rule that reads the stored choice. The code
// "en" means nothing is translated.

export interface TargetLanguage {
  code: string;
  english: string;
  native: string;
}

export const DEFAULT_TARGET_LANGUAGE = "ko";

// code, English name, native name
const LANGUAGE_TABLE: readonly (readonly [string, string, string])[] = [
  ["af", "Afrikaans", "Afrikaans"],
  ["am", "Amharic", "አማርኛ"],
  ["ar", "Arabic", "العربية"],
  ["as", "Assamese", "অসমীয়া"],
  ["az", "Azerbaijani", "azərbaycan dili"],
  ["be", "Belarusian", "беларуская мова"],
  ["bg", "Bulgarian", "български"],
  ["bn", "Bengali", "বাংলা"],
  ["bo", "Tibetan", "བོད་ཡིག"],
  ["br", "Breton", "brezhoneg"],
  ["bs", "Bosnian", "bosanski"],
  ["ca", "Catalan", "català"],
  ["co", "Corsican", "corsu"],
  ["cs", "Czech", "čeština"],
  ["cy", "Welsh", "Cymraeg"],
  ["da", "Danish", "dansk"],
  ["de", "German", "Deutsch"],
  ["dv", "Divehi", "ދިވެހި"],
  ["el", "Greek", "Ελληνικά"],
  ["en", "English", "English"],
  ["eo", "Esperanto", "Esperanto"],
  ["es", "Spanish", "Español"],
  ["et", "Estonian", "eesti"],
  ["eu", "Basque", "euskara"],
  ["fa", "Persian", "فارسی"],
  ["fi", "Finnish", "suomi"],
  ["fo", "Faroese", "føroyskt"],
  ["fr", "French", "français"],
  ["fy", "Western Frisian", "Frysk"],
  ["ga", "Irish", "Gaeilge"],
  ["gd", "Scottish Gaelic", "Gàidhlig"],
  ["gl", "Galician", "galego"],
  ["gu", "Gujarati", "ગુજરાતી"],
  ["ha", "Hausa", "Hausa"],
  ["he", "Hebrew", "עברית"],
  ["hi", "Hindi", "हिन्दी"],
  ["hr", "Croatian", "hrvatski"],
  ["ht", "Haitian Creole", "Kreyòl ayisyen"],
  ["hu", "Hungarian", "magyar"],
  ["hy", "Armenian", "հայերեն"],
  ["id", "Indonesian", "Bahasa Indonesia"],
  ["ig", "Igbo", "Igbo"],
  ["is", "Icelandic", "íslenska"],
  ["it", "Italian", "italiano"],
  ["ja", "Japanese", "日本語"],
  ["jv", "Javanese", "Basa Jawa"],
  ["ka", "Georgian", "ქართული"],
  ["kk", "Kazakh", "қазақ тілі"],
  ["km", "Khmer", "ខ្មែរ"],
  ["kn", "Kannada", "ಕನ್ನಡ"],
  ["ko", "Korean", "한국어"],
  ["ku", "Kurdish", "Kurdî"],
  ["ky", "Kyrgyz", "кыргызча"],
  ["la", "Latin", "Latina"],
  ["lb", "Luxembourgish", "Lëtzebuergesch"],
  ["ln", "Lingala", "lingála"],
  ["lo", "Lao", "ລາວ"],
  ["lt", "Lithuanian", "lietuvių"],
  ["lv", "Latvian", "latviešu"],
  ["mg", "Malagasy", "Malagasy"],
  ["mi", "Maori", "te reo Māori"],
  ["mk", "Macedonian", "македонски"],
  ["ml", "Malayalam", "മലയാളം"],
  ["mn", "Mongolian", "монгол"],
  ["mr", "Marathi", "मराठी"],
  ["ms", "Malay", "Bahasa Melayu"],
  ["mt", "Maltese", "Malti"],
  ["my", "Burmese", "မြန်မာဘာသာ"],
  ["ne", "Nepali", "नेपाली"],
  ["nl", "Dutch", "Nederlands"],
  ["no", "Norwegian", "norsk"],
  ["ny", "Chichewa", "Chichewa"],
  ["oc", "Occitan", "occitan"],
  ["or", "Odia", "ଓଡ଼ିଆ"],
  ["pa", "Punjabi", "ਪੰਜਾਬੀ"],
  ["pl", "Polish", "polski"],
  ["ps", "Pashto", "پښتو"],
  ["pt", "Portuguese", "Português"],
  ["ro", "Romanian", "română"],
  ["ru", "Russian", "русский"],
  ["rw", "Kinyarwanda", "Ikinyarwanda"],
  ["sa", "Sanskrit", "संस्कृतम्"],
  ["sd", "Sindhi", "سنڌي"],
  ["si", "Sinhala", "සිංහල"],
  ["sk", "Slovak", "slovenčina"],
  ["sl", "Slovenian", "slovenščina"],
  ["sm", "Samoan", "Gagana Samoa"],
  ["sn", "Shona", "chiShona"],
  ["so", "Somali", "Soomaali"],
  ["sq", "Albanian", "shqip"],
  ["sr", "Serbian", "српски"],
  ["st", "Southern Sotho", "Sesotho"],
  ["su", "Sundanese", "Basa Sunda"],
  ["sv", "Swedish", "svenska"],
  ["sw", "Swahili", "Kiswahili"],
  ["ta", "Tamil", "தமிழ்"],
  ["te", "Telugu", "తెలుగు"],
  ["tg", "Tajik", "тоҷикӣ"],
  ["th", "Thai", "ไทย"],
  ["ti", "Tigrinya", "ትግርኛ"],
  ["tk", "Turkmen", "Türkmençe"],
  ["tl", "Tagalog", "Tagalog"],
  ["tr", "Turkish", "Türkçe"],
  ["tt", "Tatar", "татар теле"],
  ["ug", "Uyghur", "ئۇيغۇرچە"],
  ["uk", "Ukrainian", "українська"],
  ["ur", "Urdu", "اردو"],
  ["uz", "Uzbek", "oʻzbek"],
  ["vi", "Vietnamese", "Tiếng Việt"],
  ["wo", "Wolof", "Wolof"],
  ["xh", "Xhosa", "isiXhosa"],
  ["yi", "Yiddish", "ייִדיש"],
  ["yo", "Yoruba", "Yorùbá"],
  ["zh-CN", "Simplified Chinese", "简体中文"],
  ["zh-TW", "Traditional Chinese", "繁體中文"],
  ["zu", "Zulu", "isiZulu"],
];

export const TARGET_LANGUAGES: readonly TargetLanguage[] = LANGUAGE_TABLE.map(([code, english, native]) => ({ code, english, native }));

const BY_CODE = new Map(TARGET_LANGUAGES.map((language) => [language.code, language]));

/** The stored `app_language` as a known code; anything else is the default. */
export function resolveTargetLanguage(value: string | null | undefined): string {
  return value != null && BY_CODE.has(value) ? value : DEFAULT_TARGET_LANGUAGE;
}

/** The English name of a language, as prompts name it. */
export function targetLanguageName(code: string | null | undefined): string {
  return BY_CODE.get(resolveTargetLanguage(code))!.english;
}
