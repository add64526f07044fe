# Run after JUCE has written the LV2 bundle's dsp.ttl (-DTTL=path); mends two things in
# JUCE's description. Running it again on a mended file changes nothing.
#
# The side chain: describes the port of the "Sidechain" bus as a side-chain input
# (lv2:isSideChain), which JUCE's description leaves out, so hosts such as Ardour connect
# it as one rather than as a second main input. JUCE also declares that port
# lv2:connectionOptional (the bus is off by default), yet its LV2 wrapper enables every
# bus and copies from every input port on each run: a host that takes the offer and
# leaves the port unconnected (null, as JUCE's own LV2 hosting does) crashes the plug-in.
# The port is therefore declared as one every host must connect.
#
# The maintainer's e-mail: with no address, JUCE writes "foaf:mbox <>", a relative IRI
# that hosts resolve against the file and then show dsp.ttl's own path as the address.
# The line goes.
file(READ "${TTL}" ttl)
set(plain "pg:group plug:input_group_2 ;\n\t\tlv2:portProperty lv2:connectionOptional ;")
set(marked "pg:group plug:input_group_2 ;\n\t\tlv2:portProperty lv2:isSideChain ;")
string(FIND "${ttl}" "${marked}" done)
if(done EQUAL -1)
    string(FIND "${ttl}" "${plain}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${TTL}: no optional port in input_group_2 to describe as the side chain")
    endif()
    string(REPLACE "${plain}" "${marked}" ttl "${ttl}")
endif()
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" ttl "${ttl}")
file(WRITE "${TTL}" "${ttl}")
