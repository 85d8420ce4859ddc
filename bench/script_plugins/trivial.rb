# Benchmark plug-in: three fixed candidates, nothing else.
module Ruvo_plugin
  module_function

  def run_process(request)
    { 'candidate' => (1..3).map { |n| { 'hyoki' => "#{request['composition_string']}#{n}" } } }
  end
end
