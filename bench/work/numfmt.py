total = 0
line = ""
for i in range(1, 200001):
    money = f"{i // 100}.{i % 100:02d}"
    line = str(i * 37) + " " + str(i / 8) + " " + money.rjust(10)
    total += len(line)
print("length", total, "last", line)
