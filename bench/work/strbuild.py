import io

# A string buffer is Python's mutable string: += on a str may copy the whole text every time.
s = io.StringIO()
for i in range(1, 300001):
    s.write("item-")
    s.write(str(i))
    s.write(",")
s = s.getvalue()
pieces = []
for i in range(1, 300001):
    pieces.append("<" + str(i * 7) + ">")
joined = "".join(pieces)
print("appended", len(s), s[-12:], "joined", len(joined), joined[-12:])
