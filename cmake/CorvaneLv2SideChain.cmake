# Run after JUCE has written the LV2 bundle's dsp.ttl (-DTTL=path): marks the port of the
# "Sidechain" bus as a side-chain input (lv2:isSideChain), which JUCE's description leaves
# out, so hosts such as Ardour connect it as one rather than as a second main input.
file(READ "${TTL}" ttl)
set(plain "pg:group plug:input_group_2 ;\n\t\tlv2:portProperty lv2:connectionOptional ;")
set(marked "pg:group plug:input_group_2 ;\n\t\tlv2:portProperty lv2:connectionOptional , lv2:isSideChain ;")
string(FIND "${ttl}" "${marked}" done)
if(NOT done EQUAL -1)
    return()
endif()
string(FIND "${ttl}" "${plain}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${TTL}: no optional port in input_group_2 to mark as the side chain")
endif()
string(REPLACE "${plain}" "${marked}" ttl "${ttl}")
file(WRITE "${TTL}" "${ttl}")
