import re, sys
text = open(sys.argv[1] + "/code.txt").read()
idents = numbers = ops = total = 0
longest = ""
for m in re.finditer(r"([a-z][a-z0-9]*)|([0-9]+)|([-+*/=();<>])|\s+", text):
    if m.group(1):
        idents += 1
        if len(m.group(1)) > len(longest):
            longest = m.group(1)
    elif m.group(2):
        numbers += 1
        total = (total + int(m.group(2))) % 1000000007
    elif m.group(3):
        ops += 1
print("identifiers", idents, "numbers", numbers, "operators", ops, "sum", total, "longest", longest)
