# frozen_string_literal: true

# Sample direct plug-in: looks up symbols by their reading.
#
# The plug-in manager calls Ruvo_plugin.run_process with the request (a Hash with String keys)
# and shows the candidates of the Hash it returns (String or Symbol keys). Each candidate has a
# comment; the last two carry an alternative: a text inserted in place of the title, and a web
# page to open.
module Ruvo_plugin
  # Reading -> [symbol, description, code point], in the order they are offered.
  SYMBOLS = {
    'やじるし' => [%w[→ 右向きの矢印 U+2192], %w[← 左向きの矢印 U+2190], %w[⇒ ならば（論理記号） U+21D2]],
    'ほし' => [%w[☆ 白い星 U+2606], %w[★ 黒い星 U+2605]],
    'まる' => [%w[○ 白い丸 U+25CB], %w[● 黒い丸 U+25CF], %w[◎ 二重丸 U+25CE]]
  }.freeze
  SEARCH_PAGE = 'https://www.example.com/search?q='
  SETTINGS_FILE = 'settings.txt'
  DEFAULT_MAX_CANDIDATES = 10

  module_function

  def percent_encode(text)
    text.b.gsub(/[^A-Za-z0-9\-._~]/n) { |byte| format('%%%02X', byte.ord) }
  end

  # The limit from the settings file that run_preference writes.
  def max_candidates(request)
    path = request['path']
    return DEFAULT_MAX_CANDIDATES unless path

    File.foreach(File.join(path, SETTINGS_FILE), encoding: 'UTF-8') do |line|
      return Regexp.last_match(1).to_i if line =~ /\Amax_candidates=([0-9]+)\s*\z/
    end
    DEFAULT_MAX_CANDIDATES
  rescue SystemCallError
    DEFAULT_MAX_CANDIDATES
  end

  def run_process(request)
    reading = request['reading_string'].empty? ? request['composition_string'] : request['reading_string']
    symbols = SYMBOLS[reading]
    return {} unless symbols

    candidates = symbols.map do |symbol, description, code|
      { hyoki: symbol, comment: "#{description}\\n#{code}", info: code }
    end
    first_symbol, _, first_code = symbols.first
    candidates << { hyoki: "#{first_symbol} の文字コード", comment: "選ぶと #{first_code} を入力します",
                    alternative_type: 'definite_string', alternative: first_code }
    candidates << { hyoki: "「#{reading}」を検索", comment: 'ブラウザーで検索ページを開きます',
                    alternative_type: 'url_jump_string',
                    alternative: SEARCH_PAGE + percent_encode(reading),
                    alternative_alias: '検索ページを開く' }
    { candidate: candidates.first(max_candidates(request)) }
  end

  # Remembers the chosen candidate in the plug-in's folder.
  def run_callback(request)
    path = request['path']
    return unless path

    File.write(File.join(path, 'last_choice.txt'),
               "candidate=#{request['candidate_string']}\ncomposition=#{request['composition_string']}\n")
  end

  # Writes the default settings for the user to edit, keeping settings already there.
  def run_preference(request)
    settings = File.join(request['path'], SETTINGS_FILE)
    File.write(settings, "max_candidates=#{DEFAULT_MAX_CANDIDATES}\n") unless File.exist?(settings)
  end
end
