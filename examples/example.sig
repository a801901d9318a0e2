* Harbour Lights
楽:Lead flute
楽:Clarinet
楽:Strings
楽:Bass
楽:Drums
著:(c) 2026 the melkon authors
拍:4/4
調:C, 21=Am, 29=C
