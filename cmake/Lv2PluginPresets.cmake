# Writes the plugin's factory presets (cmake -P): each a state that holds a
# bank's text, as a saved session does.
#   -DURI=plugin URI -DSTARTER=starter bank file -DSONG=song bank file -DOUT=presets.ttl
function(pianola_turtle_string path out)
  file(READ ${path} text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

pianola_turtle_string(${STARTER} starter)
pianola_turtle_string(${SONG} song)
file(WRITE ${OUT} "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<${URI}#preset-starter-bank>
	a pset:Preset ;
	lv2:appliesTo <${URI}> ;
	rdfs:label \"General MIDI starter bank\" ;
	state:state [
		<${URI}#bank-text> \"\"\"${starter}\"\"\"
	] .

<${URI}#preset-song-bank>
	a pset:Preset ;
	lv2:appliesTo <${URI}> ;
	rdfs:label \"The built-in song's bank\" ;
	state:state [
		<${URI}#bank-text> \"\"\"${song}\"\"\"
	] .
")
