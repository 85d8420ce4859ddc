# frozen_string_literal: true

require 'cgi'

# Sample RT plug-in: explains the symbols of a reading as one XHTML text.
#
# The plug-in manager calls Ruvo_plugin.run_process with the request (a Hash with String keys)
# and shows the content_xhtml text of the Hash it returns (String or Symbol keys).
module Ruvo_plugin
  SYMBOLS = {
    'やじるし' => [%w[→ 右向きの矢印 U+2192], %w[← 左向きの矢印 U+2190], %w[⇒ ならば（論理記号） U+21D2]],
    'ほし' => [%w[☆ 白い星 U+2606], %w[★ 黒い星 U+2605]],
    'まる' => [%w[○ 白い丸 U+25CB], %w[● 黒い丸 U+25CF], %w[◎ 二重丸 U+25CE]]
  }.freeze
  SETTINGS_FILE = 'settings.txt'

  module_function

  def run_process(request)
    reading = request['reading_string'].empty? ? request['composition_string'] : request['reading_string']
    symbols = SYMBOLS[reading]
    return {} unless symbols

    items = symbols.map do |symbol, description, code|
      "<li>#{CGI.escapeHTML(symbol)} #{CGI.escapeHTML(description)} (#{code})</li>"
    end
    { content_xhtml: %(<div class="symbols"><h1>#{CGI.escapeHTML(reading)}</h1><ul>#{items.join}</ul></div>) }
  end

  # Writes the default settings for the user to edit, keeping settings already there.
  def run_preference(request)
    settings = File.join(request['path'], SETTINGS_FILE)
    File.write(settings, "style=list\n") unless File.exist?(settings)
  end
end
